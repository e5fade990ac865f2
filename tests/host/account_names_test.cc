// Covers: src/host/account_names.cc

// Names of users read from the account database itself.

#include "host/account_names.h"

#include <gtest/gtest.h>

#include <string>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace borderwright::testing {
namespace {

TEST(AccountNames, TheNameOfTheLineWithTheNumber) {
  ScopedTempDir dir;
  WriteBytes("passwd",
             "root:x:0:0:root:/root:/bin/bash\n"
             "broken line without fields\n"
             ":x:5:5::/:/bin/false\n"       // no name: passed over
             "half:x:\n"                    // no number
             "plus:x:+7:7::/:/bin/false\n"  // not a number
             "bbs:x:999:999:Board:/srv/bbs:/usr/sbin/nologin\n"
             "\n"
             "last:x:1001:1001::/home/last:/bin/sh");  // no final line feed
  const std::string database = (dir.path() / "passwd").string();
  const struct {
    unsigned id;
    const char* name;
  } cases[] = {{0, "root"}, {999, "bbs"}, {1001, "last"},
               {5, ""},     {7, ""},      {65000, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(host::AccountName(database, c.id), c.name) << c.id;
  EXPECT_EQ(host::AccountName((dir.path() / "missing").string(), 0), "");
}

TEST(AccountNames, TheMachinesOwnDatabase) {
  EXPECT_EQ(host::UserName(0), "root");
}

}  // namespace
}  // namespace borderwright::testing
