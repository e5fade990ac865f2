// Whom a replaced file belongs to, and which bits a new name gets: a run as
// root leaves nothing of root's where another user writes, and a file it
// makes at a new name gets what any file made there gets.

#include "host/replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/users.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

// Replaces (or makes) `entry` in the working directory with `bytes`
// through the host's replacement. Returns 0 or the refusal.
int Replace(const std::string& entry, const std::string& bytes) {
  host::WalkName name{.start_path = fs::current_path().string(),
                      .components = {{entry, entry}}};
  host::FoundFile found;
  host::WalkTrace trace;
  if (int result = host::FindFile(name, found, trace)) return result;
  host::Replacement replacement;
  if (int result = host::BeginReplacement(found, {}, replacement))
    return result;
  std::size_t written = 0;
  if (int result = host::WriteBlock(replacement.fd, bytes.data(), bytes.size(),
                                    written)) {
    host::AbandonReplacement(replacement);
    return result;
  }
  return host::CommitReplacement(replacement, std::nullopt);
}

struct stat StatusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(Replacement, ARunAsRootGivesTheNewFileAwayWhereAnotherUserWrites) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: files of another user are given away";
  const uid_t nobody = NobodyUid();
  const gid_t shared = 4242;
  struct Case {
    const char* name;
    std::optional<uid_t> old_owner;  // no old file when empty
    uid_t directory_owner;
    uid_t expected_owner;
    gid_t expected_group;
  } cases[] = {
      {"nobody's file in nobody's directory", nobody, nobody, nobody, shared},
      // A file that a run as root left as root's is no longer root's.
      {"root's file in nobody's directory", 0, nobody, nobody, 0},
      {"a new name in nobody's directory", std::nullopt, nobody, nobody, 0},
      {"root's file in root's directory", 0, 0, 0, 0},
      {"nobody's file in root's directory", nobody, 0, nobody, shared},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    ASSERT_EQ(chown(dir.path().c_str(), c.directory_owner, 0), 0);
    if (c.old_owner) {
      WriteBytes("auto.tmp", "old\r\n");
      ASSERT_EQ(chown("auto.tmp", *c.old_owner, shared), 0);
      ASSERT_EQ(chmod("auto.tmp", 0640), 0);
    }
    ASSERT_EQ(Replace("auto.tmp", "new\r\n"), 0) << c.name;
    const struct stat status = StatusOf("auto.tmp");
    EXPECT_EQ(status.st_uid, c.expected_owner) << c.name;
    EXPECT_EQ(status.st_gid, c.expected_group) << c.name;
    if (c.old_owner) {
      EXPECT_EQ(status.st_mode & 07777, 0640u) << c.name;
    }
    EXPECT_EQ(ReadBytes("auto.tmp"), "new\r\n") << c.name;
  }
}

// The bits of a file the test makes itself with mode 0666, as any program
// making a file there would.
mode_t ModeOfAFileMadeIn(const fs::path& directory) {
  const fs::path probe = directory / "probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  EXPECT_GE(fd, 0);
  close(fd);
  const mode_t mode = StatusOf(probe).st_mode & 07777;
  fs::remove(probe);
  return mode;
}

TEST(Replacement, ANewNameGetsTheBitsAnyNewFileThereGets) {
  struct Case {
    const char* name;
    mode_t umask;
    const char* default_acl;  // none when null
  } cases[] = {
      {"umask 022", 022, nullptr},
      {"umask 027", 027, nullptr},
      // A default ACL overrides the umask, and its mask gives the group bits.
      {"a default ACL", 077, "u::rw-,g::r--,o::---,m::rw-,u:nobody:rw-"},
      {"a default ACL without a mask", 077, "u::rw-,g::r--,o::r--"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    if (c.default_acl != nullptr &&
        RunProcess({.argv = {"setfacl", "-d", "-m", c.default_acl, "."}})
                .exit_code != 0) {
      GTEST_SKIP() << "setfacl cannot set a default ACL under " << dir.path();
    }
    const mode_t previous = umask(c.umask);
    const mode_t expected = ModeOfAFileMadeIn(dir.path());
    const int result = Replace("auto.tmp", "new\r\n");
    umask(previous);
    ASSERT_EQ(result, 0) << c.name;
    EXPECT_EQ(StatusOf("auto.tmp").st_mode & 07777, expected) << c.name;
    EXPECT_EQ(ReadBytes("auto.tmp"), "new\r\n") << c.name;
  }
}

}  // namespace
}  // namespace borderwright::testing
