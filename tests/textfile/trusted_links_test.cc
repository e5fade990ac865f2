// Which symbolic links a channel follows, and which files a channel for a
// regular file takes: the running user's and root's links link by link, up
// to the kernel's own limit; another user's link refused before anything is
// read, written or created through it; the process file system's links
// (which /dev/stdin leads to) followed by the kernel itself; and anything
// but a regular file refused for FileKind::Regular, while FileKind::Any
// still opens the devices an operator names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "failure/messages.h"
#include "support/temp_dir.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

namespace borderwright {
namespace {

namespace fs = std::filesystem;
using testing::ExpectRunError;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

class TrustedLinksTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseAllAfterRunError(); }
  ScopedTempDir dir_;
};

// In a new `directory`: a chain of `count` links, link1 -> link2 -> ... ->
// file.
void Chain(const fs::path& directory, int count) {
  WriteBytes(directory / "file", "reached\r\n");
  for (int i = 1; i <= count; ++i) {
    const std::string next =
        i == count ? "file" : "link" + std::to_string(i + 1);
    fs::create_symlink(next, directory / ("link" + std::to_string(i)));
  }
}

TEST_F(TrustedLinksTest, OwnLinksAreFollowedUpToTheKernelsLimit) {
  Chain("forty", 40);
  OpenChannel("forty/link1", 1, OpenMode::Input, {.kind = FileKind::Regular});
  EXPECT_EQ(ReadLine(1), "reached");
  CloseAll();
  Chain("more", 41);
  ExpectRunError(error::kBadFileName,
                 [] { OpenChannel("more/link1", 1, OpenMode::Input); });
}

TEST_F(TrustedLinksTest, AnotherUsersLinkIsRefusedBeforeAnythingGoesThroughIt) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give a link to another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  WriteBytes("target", "kept\r\n");
  struct Case {
    const char* name;
    std::function<void()> open;
  } cases[] = {
      {"Input", [] { OpenChannel("link", 1, OpenMode::Input); }},
      {"Output", [] { OpenChannel("link", 1, OpenMode::Output); }},
      {"replacing", [] { OpenReplacingChannel("link", 1, nullptr); }},
  };
  for (const Case& c : cases) {
    for (const char* target : {"target", "missing"}) {
      const std::string context =
          std::string(c.name) + " through a link to " + target;
      fs::create_symlink(target, "link");
      ASSERT_EQ(lchown("link", nobody->pw_uid, nobody->pw_gid), 0);
      ExpectRunError(error::kPathFileAccessError, c.open, context);
      CloseAllAfterRunError();
      EXPECT_EQ(ReadBytes("target"), "kept\r\n") << context;
      EXPECT_FALSE(fs::exists("missing"))
          << context << ": created through the link";
      EXPECT_EQ(
          std::distance(fs::directory_iterator("."), fs::directory_iterator()),
          2)
          << context << ": something was left beside the link";
      fs::remove("link");
    }
  }
}

// A link of root's stands for the operator's: a run as another user follows
// it too. Made as root, then the process takes another user's identity for
// the opens, as a run of the message system's user would.
TEST_F(TrustedLinksTest, RootsLinkIsFollowedForAnyUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a link of root's for another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  WriteBytes("file", "reached\r\n");
  ASSERT_EQ(chmod("file", 0644), 0);
  fs::create_symlink("file", "link");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(seteuid(nobody->pw_uid), 0);
  bool read_through = false;
  try {
    OpenChannel("link", 1, OpenMode::Input, {.kind = FileKind::Regular});
    read_through = ReadLine(1) == "reached";
    CloseAll();
  } catch (const RunError& error) {
    ADD_FAILURE() << "raised " << error.number();
  }
  ASSERT_EQ(seteuid(0), 0);
  EXPECT_TRUE(read_through);
}

// The process file system's links name open files; a pipe's says
// "pipe:[...]", which no name lookup could follow.
TEST_F(TrustedLinksTest, TheKernelFollowsItsOwnLinks) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "piped\r\n", 7), 7);
  close(fds[1]);
  OpenChannel("/proc/self/fd/" + std::to_string(fds[0]), 1, OpenMode::Input);
  EXPECT_EQ(ReadLine(1), "piped");
  EXPECT_EQ(AtEnd(1), -1);
  CloseAll();
  close(fds[0]);
}

TEST_F(TrustedLinksTest, ARegularFileOnlyRefusesEverythingElseAtOnce) {
  ASSERT_EQ(mkfifo("fifo", 0666), 0);
  fs::create_symlink("/dev/null", "null");
  fs::create_directory("dir");
  for (const char* name : {"fifo", "null", "dir"}) {
    ExpectRunError(
        error::kPathFileAccessError,
        [&] {
          OpenChannel(name, 1, OpenMode::Input, {.kind = FileKind::Regular});
        },
        name);
    ExpectRunError(
        error::kPathFileAccessError,
        [&] { OpenReplacingChannel(name, 1, nullptr); }, name);
    // Abandoned, not committed: a replacement opened by mistake must not
    // take the device's name.
    CloseAllAfterRunError();
  }
  EXPECT_TRUE(fs::is_fifo("fifo"));
  EXPECT_TRUE(fs::is_symlink("null"));
  // What an operator names keeps working.
  OpenChannel("null", 1, OpenMode::Input);
  EXPECT_EQ(AtEnd(1), -1);
  CloseAll();
  OpenChannel("null", 1, OpenMode::Output);
  WriteLine(1, "gone");
  CloseAll();
}

}  // namespace
}  // namespace borderwright
