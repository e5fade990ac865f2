// Covers: src/host/name_walk.cc, src/textfile/channel_table.cc,
//   src/host/file.cc, src/textfile/file_name.cc, src/textfile/file_error.cc

// Which symbolic links a channel follows, and which files a channel for a
// regular file takes: the running user's and root's links link by link, up
// to the kernel's own limit; another user's link refused before anything is
// read, written or created through it; the process file system's links
// (which /dev/stdin leads to) followed by the kernel itself; and anything
// but a regular file refused for FileKind::Regular, while FileKind::Any
// still opens the devices an operator names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "failure/messages.h"
#include "support/temp_dir.h"
#include "support/users.h"
#include "textfile/channel.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"
#include "textfile/file_name.h"

namespace borderwright {
namespace {

namespace fs = std::filesystem;
using testing::ExpectRunError;
using testing::Nobody;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::UserIds;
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

// Whether the link stands in for the file itself or for a directory on
// the way to it: either way nothing goes through it.
struct LinkPlace {
  const char* name;
  const char* link;          // where the link stands
  const char* link_to;       // its text
  const char* opened_as[2];  // the names opened: to the file, to nothing
};

TEST_F(TrustedLinksTest, AnotherUsersLinkIsRefusedBeforeAnythingGoesThroughIt) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give a link to another user";
  const std::optional<UserIds> nobody = Nobody();
  ASSERT_TRUE(nobody.has_value());
  WriteBytes("store/target", "kept\r\n");
  const LinkPlace places[] = {
      {"as the file", "link", "store/target", {"link", "link"}},
      {"as the file, to nothing", "link", "store/missing", {"link", "link"}},
      {"as a directory on the way",
       "dirlink",
       "store",
       {"dirlink\\target", "dirlink\\missing"}},
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> open;
  } cases[] = {
      {"Input",
       [](const std::string& name) { OpenChannel(name, 1, OpenMode::Input); }},
      {"Output",
       [](const std::string& name) { OpenChannel(name, 1, OpenMode::Output); }},
      {"replacing",
       [](const std::string& name) {
         OpenReplacingChannel(name, 1, std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    for (const LinkPlace& place : places) {
      for (const char* name : place.opened_as) {
        const std::string context = std::string(c.name) +
                                    ", another user's link " + place.name +
                                    ", opened as " + name;
        fs::create_symlink(place.link_to, place.link);
        ASSERT_EQ(lchown(place.link, nobody->uid, nobody->gid), 0);
        ExpectRunError(
            error::kPathFileAccessError, [&] { c.open(name); }, context);
        CloseAllAfterRunError();
        EXPECT_EQ(ReadBytes("store/target"), "kept\r\n") << context;
        EXPECT_EQ(std::distance(fs::directory_iterator("store"),
                                fs::directory_iterator()),
                  1)
            << context << ": something was made through the link";
        EXPECT_EQ(std::distance(fs::directory_iterator("."),
                                fs::directory_iterator()),
                  2)
            << context << ": something was left beside the link";
        fs::remove(place.link);
      }
    }
  }
}

// Links of the running user's own: each text is walked from the directory
// the link stands in, its ".." from where the link before it led (not by
// cutting the text), and its components exactly as written, while the
// name's own components keep the three tries.
TEST_F(TrustedLinksTest, ALinksTextIsWalkedFromItsOwnDirectoryAsWritten) {
  WriteBytes("far/file.txt", "far\r\n");
  WriteBytes("deep/file.txt", "deep\r\n");
  WriteBytes("upper/file.txt", "upper\r\n");
  fs::create_directories("far/dir");
  fs::create_symlink("../far/dir", "deep/inner");
  fs::create_symlink("deep/inner/..", "physical");
  fs::create_symlink("../far/file.txt", "deep/relative");
  fs::create_symlink(dir_.path() / "far", "absolute");
  fs::create_symlink("upper/FILE.TXT", "exact");
  fs::create_symlink("UPPER", "exactdir");
  struct Case {
    const char* name;
    const char* opened;
    const char* reaches;  // its first line, or nullptr: not found
    int error = 0;
  } cases[] = {
      {"a relative text from the link's directory", "deep\\relative", "far"},
      {"\"..\" after a link goes up from where the link led",
       "physical\\file.txt", "far"},
      {"an absolute text from the root", "absolute\\file.txt", "far"},
      {"the name's own components by three tries through a link",
       "ABSOLUTE\\FILE.TXT", "far"},
      {"a link's text as written: no other letter case", "exact", nullptr,
       error::kFileNotFound},
      {"a link's directory as written too", "exactdir\\file.txt", nullptr,
       error::kPathNotFound},
  };
  for (const Case& c : cases) {
    if (c.reaches == nullptr) {
      ExpectRunError(
          c.error, [&] { OpenChannel(c.opened, 1, OpenMode::Input); }, c.name);
      continue;
    }
    try {
      OpenChannel(c.opened, 1, OpenMode::Input);
      EXPECT_EQ(ReadLine(1), c.reaches) << c.name;
    } catch (const RunError& error) {
      ADD_FAILURE() << c.name << ": run-time error " << error.number();
    }
    CloseAll();
  }
}

TEST_F(TrustedLinksTest, LinksToDirectoriesCountTowardsTheLimitToo) {
  WriteBytes("real/file", "reached\r\n");
  for (int count : {40, 41}) {
    const std::string chain = "chain" + std::to_string(count);
    fs::create_directory(chain);
    for (int i = 1; i <= count; ++i) {
      const std::string next =
          i == count ? "../real" : "link" + std::to_string(i + 1);
      fs::create_symlink(next, fs::path(chain) / ("link" + std::to_string(i)));
    }
  }
  OpenChannel("chain40\\link1\\file", 1, OpenMode::Input);
  EXPECT_EQ(ReadLine(1), "reached");
  CloseAll();
  ExpectRunError(error::kBadFileName, [] {
    OpenChannel("chain41\\link1\\file", 1, OpenMode::Input);
  });
}

// What the channel keeps for telling the operator which file it was: the
// name as it was found from the working directory, and where its links led;
// a walk that fails tells as far as it got.
TEST_F(TrustedLinksTest, WhereANameWasFoundAndWhereItsLinksLead) {
  WriteBytes("store/auto.msg", "message\r\n");
  WriteBytes("plain.txt", "plain\r\n");
  fs::create_symlink("store", "msgs");
  const std::string here = fs::current_path().string();
  OpenChannel("MSGS\\AUTO.MSG", 1, OpenMode::Input);
  OpenChannel("plain.txt", 2, OpenMode::Input);
  const ChannelState& through_link =
      ChannelForReading(1, std::source_location::current());
  EXPECT_EQ(through_link.host_path.found, here + "/msgs/auto.msg");
  EXPECT_EQ(through_link.host_path.target, here + "/store/auto.msg");
  const ChannelState& plain =
      ChannelForReading(2, std::source_location::current());
  EXPECT_EQ(plain.host_path.found, here + "/plain.txt");
  EXPECT_EQ(plain.host_path.target, "");
  CloseAll();

  ResolvedName missing = ResolveFileName("msgs\\gone\\auto.msg");
  host::FoundFile found;
  host::WalkTrace trace;
  EXPECT_EQ(host::FindFile(missing.on_host, found, trace), ENOENT);
  EXPECT_EQ(trace.found, here + "/msgs/gone/auto.msg");
  EXPECT_EQ(trace.target, here + "/store/gone");
}

// A link of root's stands for the operator's: a run as another user follows
// it too. Made as root, then the process takes another user's identity for
// the opens, as a run of the message system's user would.
TEST_F(TrustedLinksTest, RootsLinkIsFollowedForAnyUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a link of root's for another user";
  const std::optional<UserIds> nobody = Nobody();
  ASSERT_TRUE(nobody.has_value());
  WriteBytes("file", "reached\r\n");
  ASSERT_EQ(chmod("file", 0644), 0);
  fs::create_symlink("file", "link");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(seteuid(nobody->uid), 0);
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
        [&] { OpenReplacingChannel(name, 1, std::nullopt); }, name);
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

// A run as root reads and replaces only what the message system's user
// could not have made it take: instructions of root's own that no one else
// may write, files with one name, and FIFOs and devices of root's. A run as
// anyone else takes each of them as it stands.
TEST_F(TrustedLinksTest, ARunAsRootTakesOnlyRootsFiles) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  const std::optional<UserIds> nobody = Nobody();
  ASSERT_TRUE(nobody.has_value());
  const auto give_to_nobody = [&](const char* name) {
    ASSERT_EQ(lchown(name, nobody->uid, nobody->gid), 0) << name;
  };
  WriteBytes("roots.cfg", "root's\r\n");
  WriteBytes("nobodys.cfg", "nobody's\r\n");
  give_to_nobody("nobodys.cfg");
  WriteBytes("group.cfg", "group may write\r\n");
  fs::permissions("group.cfg", fs::perms::group_write, fs::perm_options::add);
  WriteBytes("others.cfg", "others may write\r\n");
  fs::permissions("others.cfg", fs::perms::others_write, fs::perm_options::add);
  WriteBytes("secret", "root's secret\r\n");
  fs::create_hard_link("secret", "hardlink");
  ASSERT_EQ(mkfifo("nobodys.fifo", 0666), 0);
  give_to_nobody("nobodys.fifo");
  ASSERT_EQ(mkfifo("roots.fifo", 0644), 0);
  fs::create_symlink("/dev/null", "null");

  constexpr FileRules kAny{};
  constexpr FileRules kRootRun{.trust = Trust::RootRun};
  constexpr FileRules kInstructions{.trust = Trust::RootInstructions};
  struct Case {
    const char* name;
    const char* opened;
    FileRules rules;
    const char* first_line;  // nullptr: refused with 75
  } cases[] = {
      {"root's 0644 instructions", "roots.cfg", kInstructions, "root's"},
      {"nobody's instructions", "nobodys.cfg", kInstructions, nullptr},
      {"instructions its group may write", "group.cfg", kInstructions, nullptr},
      {"instructions others may write", "others.cfg", kInstructions, nullptr},
      {"nobody's file, not instructions", "nobodys.cfg", kRootRun, "nobody's"},
      {"a second name, in a run as root", "hardlink", kRootRun, nullptr},
      {"a second name, as instructions", "hardlink", kInstructions, nullptr},
      // Waited for, it would hang the run for ever with its lock held.
      {"nobody's FIFO, in a run as root", "nobodys.fifo", kRootRun, nullptr},
      {"root's devices", "null", kRootRun, ""},
      {"a run as anyone else: a second name", "hardlink", kAny,
       "root's secret"},
  };
  for (const Case& c : cases) {
    if (c.first_line == nullptr) {
      ExpectRunError(
          error::kPathFileAccessError,
          [&] { OpenChannel(c.opened, 1, OpenMode::Input, c.rules); }, c.name);
      ExpectRunError(
          error::kPathFileAccessError,
          [&] {
            OpenReplacingChannel(c.opened, 1, std::nullopt, c.rules.trust);
          },
          c.name + std::string(", replaced"));
      CloseAllAfterRunError();
      continue;
    }
    try {
      OpenChannel(c.opened, 1, OpenMode::Input, c.rules);
      EXPECT_EQ(AtEnd(1) == 0 ? ReadLine(1) : "", c.first_line) << c.name;
    } catch (const RunError& error) {
      ADD_FAILURE() << c.name << ": run-time error " << error.number();
    }
    CloseAll();
  }
  EXPECT_EQ(ReadBytes("secret"), "root's secret\r\n");

  // Root's own FIFO is read as it is, once it is known to be root's: what
  // its writer, here the test holding it open, puts in.
  const int writer = open("roots.fifo", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "piped\r\n", 7), 7);
  OpenChannel("roots.fifo", 1, OpenMode::Input, kInstructions);
  EXPECT_EQ(ReadLine(1), "piped");
  CloseAll();
  close(writer);
  EXPECT_EQ(
      std::distance(fs::directory_iterator("."), fs::directory_iterator()), 9)
      << "a replacement was left behind";
}

}  // namespace
}  // namespace borderwright
