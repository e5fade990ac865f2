#pragma once

// Test fixtures on the real file system: a scratch directory that the test
// enters and leaves, whole-file reads and writes, and the check that an
// operation ends in a given run-time error.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "failure/run_error.h"
#include "support/file_bytes.h"

namespace borderwright::testing {

/// A fresh directory under the system's temporary directory; the test's
/// working directory while the object lives, removed with it.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "borderwright-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    // Tests may leave read-only files and directories behind.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

/// Writes `bytes` as the whole of the file; a new file gets mode 0644
/// whatever the umask, as a run as root takes TOLP.CFG and random.lst only
/// when no one else may write them.
inline void WriteBytes(const std::filesystem::path& path,
                       const std::string& bytes) {
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path());
  std::error_code missing;
  const bool created =
      !std::filesystem::exists(std::filesystem::symlink_status(path, missing));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
  if (created) {
    using std::filesystem::perms;
    std::filesystem::permissions(path,
                                 perms::owner_read | perms::owner_write |
                                     perms::group_read | perms::others_read,
                                 missing);
  }
}

/// Runs `operation` and checks that it raises RunError `number`.
inline void ExpectRunError(int number, const std::function<void()>& operation,
                           const std::string& context = "") {
  try {
    operation();
    ADD_FAILURE() << context << ": expected run-time error " << number
                  << ", none was raised";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), number) << context;
  }
}

}  // namespace borderwright::testing
