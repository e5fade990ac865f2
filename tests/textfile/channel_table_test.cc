// Covers: src/textfile/channel_table.cc, src/host/replacement.cc,
//   src/host/file.cc, src/textfile/file_error.cc, src/textfile/file_name.cc,
//   src/host/name_walk.cc

// Channels on the real file system: what output files hold, the end of the
// data, every refusal the host can give (with real permissions, and with a
// failing disk injected by strace), and whole-file replacement.

#include "textfile/channel_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/channel_fixture.h"
#include "support/process.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/users.h"
#include "textfile/channel.h"
#include "textfile/field_reader.h"

namespace borderwright {
namespace {

using testing::ExpectRunError;
using testing::Nobody;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::UserIds;
using testing::WriteBytes;

class ChannelTableTest : public testing::ChannelTest {};

TEST_F(ChannelTableTest, OutputHoldsExactlyWhatWasWritten) {
  for (std::size_t block :
       {std::size_t{1}, std::size_t{7}, DefaultChannelBlockSize()}) {
    SetChannelBlockSize(block);
    WriteBytes("big.txt", std::string(1000, 'z'));
    OpenChannel("big.txt", 1, OpenMode::Output);
    WriteLine(1, "ab");
    CloseChannel(1);
    EXPECT_EQ(ReadBytes("big.txt"), "ab\r\n") << "block " << block;

    WriteBytes("oldfile.txt", "old content");
    OpenChannel("oldfile.txt", 1, OpenMode::Output);
    OpenChannel("created.txt", 2, OpenMode::Output);
    CloseAll();
    EXPECT_EQ(ReadBytes("oldfile.txt"), "") << "block " << block;
    EXPECT_EQ(ReadBytes("created.txt"), "") << "block " << block;
    std::filesystem::remove("created.txt");

    // Lines are never split, and their bytes pass unchanged.
    const std::string long_line(300, 'L');
    const std::string odd_bytes("a\x1a\r\nb\0c", 7);
    OpenChannel("lines.txt", 1, OpenMode::Output);
    WriteLine(1, long_line);
    WriteLine(1, odd_bytes);
    WriteLine(1, "");
    CloseAll();
    EXPECT_EQ(ReadBytes("lines.txt"),
              long_line + "\r\n" + odd_bytes + "\r\n\r\n")
        << "block " << block;
  }
}

TEST_F(ChannelTableTest, LinesWrittenBeforeARunErrorStay) {
  OpenChannel("three.txt", 1, OpenMode::Output);
  WriteLine(1, "one");
  WriteLine(1, "two");
  WriteLine(1, "three");
  ExpectRunError(52, [] { ReadLine(9); });
  CloseAllAfterRunError();
  EXPECT_EQ(ReadBytes("three.txt"), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(ChannelTableTest, AtEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    int before;
    int after_line;  // after one ReadLine, when there is a line
  } cases[] = {
      {"empty", "", -1, 0},
      {"one line", "a\r\n", 0, -1},
      {"byte 26 first",
       "\x1a"
       "more",
       -1, 0},
      {"no line end", "a", 0, -1},
      {"two lines", "a\r\nb\r\n", 0, 0},
  };
  for (const Case& row : cases) {
    WriteBytes("at_end.txt", row.bytes);
    OpenChannel("at_end.txt", 1, OpenMode::Input);
    EXPECT_EQ(AtEnd(1), row.before) << row.name;
    EXPECT_EQ(AtEnd(1), row.before) << row.name << ": never moves";
    if (row.before == 0) {
      ReadLine(1);
      EXPECT_EQ(AtEnd(1), row.after_line) << row.name;
    }
    CloseAll();
  }
}

TEST_F(ChannelTableTest, DataThatEndedStaysEnded) {
  WriteBytes("grows.txt", "a\r\n");
  OpenChannel("grows.txt", 1, OpenMode::Input);
  EXPECT_EQ(ReadLine(1), "a");
  EXPECT_EQ(AtEnd(1), -1);
  WriteBytes("grows.txt", "a\r\nb\r\n");
  EXPECT_EQ(AtEnd(1), -1);
  CloseChannel(1);
  OpenChannel("grows.txt", 1, OpenMode::Input);
  EXPECT_EQ(ReadLine(1), "a");
  EXPECT_EQ(ReadLine(1), "b");
}

// A file read whole by its first reads may have grown since its open: the
// run reads on to its new end, over one block or several.
TEST_F(ChannelTableTest, AFileThatGrewAfterItsOpenIsReadToItsNewEnd) {
  for (std::size_t block : {std::size_t{2}, std::size_t{4}, std::size_t{64}}) {
    SetChannelBlockSize(block);
    WriteBytes("grows.txt", "a\r\n");
    OpenChannel("grows.txt", 1, OpenMode::Input);
    WriteBytes("grows.txt", "a\r\nbb\r\n");
    EXPECT_EQ(ReadLine(1), "a") << block;
    EXPECT_EQ(AtEnd(1), 0) << block;
    EXPECT_EQ(ReadLine(1), "bb") << block;
    EXPECT_EQ(AtEnd(1), -1) << block;
    CloseAll();
  }
}

TEST_F(ChannelTableTest, ClosingWhatIsNotOpenDoesNothing) {
  WriteBytes("open.txt", "still open\r\n");
  OpenChannel("open.txt", 1, OpenMode::Input);
  for (int channel : {7, 0, 300}) {
    EXPECT_NO_THROW(CloseChannel(channel)) << "channel " << channel;
  }
  EXPECT_EQ(ReadLine(1), "still open") << "another channel was closed";
  CloseAll();
  EXPECT_NO_THROW(CloseAll()) << "with nothing open";
}

TEST_F(ChannelTableTest, Refusals) {
  WriteBytes("in.txt", "first\r\n");
  WriteBytes("plain.txt", "x\r\n");
  std::filesystem::create_directory("folder");
  // Two host files whose names differ only in letter case have one full name.
  WriteBytes("twin.txt", "lower\r\n");
  WriteBytes("TWIN.TXT", "upper\r\n");
  OpenChannel("in.txt", 1, OpenMode::Input);
  OpenChannel("out.txt", 2, OpenMode::Output);
  OpenChannel("twin.txt", 4, OpenMode::Input);
  const std::string from_root = "C:" + (dir_.path() / "IN.TXT").string();
  struct Case {
    const char* name;
    std::function<void()> operation;
    int error;
  } cases[] = {
      {"missing file", [] { OpenChannel("missing.txt", 3, OpenMode::Input); },
       53},
      {"missing directory",
       [] { OpenChannel("nodir\\x.txt", 3, OpenMode::Input); }, 76},
      {"missing directory, Output",
       [] { OpenChannel("nodir\\x.txt", 3, OpenMode::Output); }, 76},
      {"a file on the way",
       [] { OpenChannel("plain.txt\\x", 3, OpenMode::Input); }, 76},
      {"directory for Input", [] { OpenChannel("folder", 3, OpenMode::Input); },
       75},
      {"directory for Output",
       [] { OpenChannel("folder", 3, OpenMode::Output); }, 75},
      {"channel 0", [] { OpenChannel("plain.txt", 0, OpenMode::Input); }, 52},
      {"channel 256", [] { OpenChannel("plain.txt", 256, OpenMode::Input); },
       52},
      {"channel open", [] { OpenChannel("plain.txt", 1, OpenMode::Input); },
       55},
      {"Output on a file open for Input, other case",
       [] { OpenChannel("IN.txt", 3, OpenMode::Output); }, 55},
      {"Output on a file open for Input, from the root",
       [&] { OpenChannel(from_root, 3, OpenMode::Output); }, 55},
      {"Output on another host file of the same full name",
       [] { OpenChannel("TWIN.TXT", 3, OpenMode::Output); }, 55},
      {"Output on a file open for Output",
       [] { OpenChannel("OUT.TXT", 3, OpenMode::Output); }, 55},
      {"replacing a file open for Input",
       [] { OpenReplacingChannel("in.txt", 3, std::nullopt); }, 55},
      {"read on Output", [] { ReadField(2); }, 62},
      {"AtEnd on Output", [] { AtEnd(2); }, 54},
      {"AtEnd not open", [] { AtEnd(3); }, 52},
      {"WriteLine on Input", [] { WriteLine(1, "x"); }, 54},
      {"WriteLine not open", [] { WriteLine(3, "x"); }, 52},
      {"WriteLine channel 0", [] { WriteLine(0, "x"); }, 52},
      {"keyboard for Output", [] { OpenChannel("KYBD:", 3, OpenMode::Output); },
       54},
      {"screen for Input", [] { OpenChannel("SCRN:", 3, OpenMode::Input); },
       54},
      {"printer for Input", [] { OpenChannel("lpt2:", 3, OpenMode::Input); },
       54},
      {"pipe", [] { OpenChannel("pipe:", 3, OpenMode::Output); }, 68},
      {"serial port", [] { OpenChannel("com1:", 3, OpenMode::Input); }, 68},
      {"printer", [] { OpenChannel("LPT1:", 3, OpenMode::Output); }, 68},
      {"other drive", [] { OpenChannel("A:x.txt", 3, OpenMode::Input); }, 68},
  };
  for (const Case& row : cases) {
    ExpectRunError(row.error, row.operation, row.name);
    CloseChannel(3);
  }
  // Nothing of that disturbed the channels already open.
  EXPECT_EQ(ReadLine(1), "first");
  WriteLine(2, "still");
  CloseAll();
  EXPECT_EQ(ReadBytes("out.txt"), "still\r\n");
  EXPECT_EQ(ReadBytes("plain.txt"), "x\r\n");
  EXPECT_EQ(ReadBytes("TWIN.TXT"), "upper\r\n");
}

TEST_F(ChannelTableTest, InputChannelsOnOneFileReadIndependently) {
  WriteBytes("shared.txt", "a,b\r\n");
  OpenChannel("shared.txt", 1, OpenMode::Input);
  OpenChannel("SHARED.TXT", 2, OpenMode::Input);
  EXPECT_EQ(ReadField(1), "a");
  EXPECT_EQ(ReadField(2), "a");
  EXPECT_EQ(ReadField(1), "b");
  // A file written on one channel may be read on another.
  OpenChannel("later.txt", 3, OpenMode::Output);
  OpenChannel("later.txt", 4, OpenMode::Input);
  EXPECT_EQ(AtEnd(4), -1);
}

TEST_F(ChannelTableTest, DevicesAndFileNamedLikeOne) {
  OpenChannel("kybd:x", 1, OpenMode::Input);
  OpenChannel("cons:", 2, OpenMode::Output);
  OpenChannel("LPT1", 3, OpenMode::Output);
  WriteLine(3, "a file");
  CloseAll();
  EXPECT_EQ(ReadBytes("LPT1"), "a file\r\n");
  // The standard input and output are still there after their channels.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  EXPECT_NE(fcntl(1, F_GETFD), -1);
}

// Runs `operation` in a child process, as `user` when one is given; gives
// back the run-time error number, 0 without one.
int RunInChild(const std::function<void()>& operation,
               const std::optional<testing::UserIds>& user = std::nullopt) {
  const testing::ProcessResult result = testing::RunProcess({
      .function =
          [&] {
            int number = 0;
            try {
              operation();
            } catch (const RunError& error) {
              number = error.number();
            }
            CloseAllAfterRunError();
            return number;
          },
      .user = user,
  });
  return result.exit_code >= 0 ? result.exit_code : 201;
}

// The same as the user nobody, for refusals that root would pass.
int RunAsNobody(const std::function<void()>& operation) {
  return RunInChild(operation, testing::NobodyWhenRoot());
}

TEST_F(ChannelTableTest, HostLimitOnOpenFiles) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "the sanitizers need descriptors of their own to check a caught error";
#endif
  WriteBytes("plain.txt", "x\r\n");
  WriteBytes("SUB/x.txt", "x\r\n");
  struct Case {
    const char* name;
    OpenMode mode;
    int error;
  } cases[] = {
      {"plain.txt", OpenMode::Input, 53},
      {"plain.txt", OpenMode::Output, 67},
      // The directory is found by its letter case, which takes a listing
      // of its parent: that is refused too, and it is no missing path.
      {"sub\\x.txt", OpenMode::Input, 53},
      {"sub\\x.txt", OpenMode::Output, 67},
  };
  for (const Case& row : cases) {
    const int got = RunInChild([&] {
      struct rlimit limit = {32, 32};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(202);
      while (dup(0) >= 0) {
      }
      OpenChannel(row.name, 1, row.mode);
    });
    EXPECT_EQ(got, row.error)
        << row.name << (row.mode == OpenMode::Input ? " Input" : " Output");
  }
  EXPECT_EQ(ReadBytes("plain.txt"), "x\r\n");
}

TEST_F(ChannelTableTest, ReadOnlyFileForOutput) {
  chmod(dir_.path().c_str(), 0755);
  WriteBytes("locked.txt", "keep\r\n");
  chmod("locked.txt", 0444);
  EXPECT_EQ(RunAsNobody([] { OpenChannel("locked.txt", 1, OpenMode::Output); }),
            75);
  EXPECT_EQ(
      RunAsNobody([] { OpenReplacingChannel("locked.txt", 1, std::nullopt); }),
      75);
  EXPECT_EQ(RunAsNobody([] { OpenChannel("locked.txt", 1, OpenMode::Input); }),
            0);
  EXPECT_EQ(ReadBytes("locked.txt"), "keep\r\n");

  std::filesystem::create_directory("closed");
  WriteBytes("closed/inside.txt", "x");
  // Closed to everyone but root: also to its owner, when the tests do not
  // run as root and the opening is not handed to another user.
  chmod("closed", 0);
  EXPECT_EQ(RunAsNobody(
                [] { OpenChannel("closed\\inside.txt", 1, OpenMode::Input); }),
            75);
  chmod("closed", 0700);
}

TEST_F(ChannelTableTest, CharacterDeviceIsUnbuffered) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave_name = ptsname(master);
  int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios mode;
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);

  const std::string typed =
      "ab\x1a"
      "cd\r\nrest";
  ASSERT_EQ(write(master, typed.data(), typed.size()),
            static_cast<ssize_t>(typed.size()));
  OpenChannel("C:" + slave_name, 1, OpenMode::Input);
  // Byte 26 is no end mark here, and nothing past the line is taken.
  EXPECT_EQ(ReadLine(1),
            "ab\x1a"
            "cd");
  CloseChannel(1);
  char left[16] = {};
  EXPECT_EQ(read(slave, left, sizeof left), 4);
  EXPECT_EQ(std::string(left), "rest");

  OpenChannel("C:" + slave_name, 1, OpenMode::Output);
  WriteLine(1, "x\x1ay");
  char shown[16] = {};
  EXPECT_EQ(read(master, shown, sizeof shown), 4)
      << "written at once, 26 left out";
  EXPECT_EQ(std::string(shown), "xy\r\n");
  CloseAll();
  close(slave);
  close(master);

  OpenChannel("\\dev\\null", 1, OpenMode::Output);
  WriteLine(1, "gone");
  OpenChannel("/dev/null", 2, OpenMode::Input);
  EXPECT_EQ(AtEnd(2), -1);
}

// How many names the directory holds.
std::ptrdiff_t EntriesIn(const std::filesystem::path& directory) {
  return std::distance(std::filesystem::directory_iterator(directory),
                       std::filesystem::directory_iterator());
}

TEST_F(ChannelTableTest, ReplacingChannel) {
  WriteBytes("auto.msg", "old\r\n");
  OpenReplacingChannel("auto.msg", 1, std::nullopt);
  WriteLine(1, "new");
  // The old file is whole until the close, and the target counts as open.
  EXPECT_EQ(ReadBytes("auto.msg"), "old\r\n");
  ExpectRunError(55, [] { OpenChannel("AUTO.MSG", 2, OpenMode::Output); });
  CloseChannel(1);
  EXPECT_EQ(ReadBytes("auto.msg"), "new\r\n");

  // After a run-time error the old file stays, and nothing is left beside it.
  OpenReplacingChannel("auto.msg", 1, std::nullopt);
  WriteLine(1, "never");
  CloseAllAfterRunError();
  EXPECT_EQ(ReadBytes("auto.msg"), "new\r\n");

  // A replacement of a file written meanwhile is refused, the newer kept.
  OpenChannel("auto.msg", 2, OpenMode::Input);
  const FileIdentity read_identity = ChannelFileIdentity(2);
  CloseChannel(2);
  OpenReplacingChannel("auto.msg", 1, read_identity);
  WriteLine(1, "framed");
  WriteBytes("auto.msg", "newer message\r\n");
  ExpectRunError(70, [] { CloseChannel(1); });
  EXPECT_EQ(ReadBytes("auto.msg"), "newer message\r\n");

  // An unchanged file is replaced.
  OpenChannel("auto.msg", 2, OpenMode::Input);
  const FileIdentity same = ChannelFileIdentity(2);
  CloseChannel(2);
  OpenReplacingChannel("auto.msg", 1, same);
  CloseAll();
  EXPECT_EQ(ReadBytes("auto.msg"), "");

  OpenReplacingChannel("fresh.tmp", 1, std::nullopt);
  WriteLine(1, "first");
  CloseAll();
  EXPECT_EQ(ReadBytes("fresh.tmp"), "first\r\n");
  EXPECT_EQ(EntriesIn(dir_.path()), 2) << "only auto.msg and fresh.tmp";
}

// The extended attributes of a file, by name, read without following a
// link; empty where the file system keeps none.
std::map<std::string, std::string> AttributesOf(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size;) {
    const std::string name(names + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t length =
        lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    attributes[name] =
        length < 0 ? "?" : std::string(value, static_cast<std::size_t>(length));
  }
  return attributes;
}

// Runs setfacl with `arguments`; false when it cannot (no acl package, a
// file system without ACLs).
bool SetAcl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"setfacl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing::RunProcess({.argv = argv}).exit_code == 0;
}

// A replaced file keeps what the old one carried beside its bytes: an ACL
// that lets the message system write its own message, a label, a note of
// the user's; and it does not keep what only its creation gave it.
TEST_F(ChannelTableTest, ReplacementKeepsTheExtendedAttributes) {
  WriteBytes("auto.msg", "old\r\n");
  if (setxattr("auto.msg", "user.origin", "the board", 9, 0) != 0) {
    GTEST_SKIP() << "the file system under " << dir_.path()
                 << " keeps no extended attributes of users";
  }
  const bool acls = SetAcl({"-m", "u:nobody:rw-", "auto.msg"});
  if (geteuid() == 0) {
    ASSERT_EQ(setxattr("auto.msg", "trusted.note", "root's", 6, 0), 0);
  }
  const auto before = AttributesOf("auto.msg");
  const auto mode = std::filesystem::status("auto.msg").permissions();
  // New files in the directory get an ACL of their own from now on, which
  // the old file never had.
  const bool default_acl = acls && SetAcl({"-d", "-m", "u:daemon:r--", "."});
  OpenReplacingChannel("auto.msg", 1, std::nullopt);
  WriteLine(1, "new");
  CloseAll();
  EXPECT_EQ(ReadBytes("auto.msg"), "new\r\n");
  EXPECT_EQ(AttributesOf("auto.msg"), before);
  EXPECT_EQ(std::filesystem::status("auto.msg").permissions(), mode);
  if (acls) {
    EXPECT_EQ(before.count("system.posix_acl_access"), 1u);
  } else {
    std::cout << "setfacl cannot set ACLs here: only the user's attributes "
                 "were tried\n";
  }
  if (default_acl) {
    // A file with none keeps none.
    WriteBytes("plain.msg", "old\r\n");
    ASSERT_EQ(removexattr("plain.msg", "system.posix_acl_access"), 0);
    OpenReplacingChannel("plain.msg", 1, std::nullopt);
    CloseAll();
    EXPECT_EQ(AttributesOf("plain.msg").count("system.posix_acl_access"), 0u);
  }
}

// An attribute the running user may not set is passed over, not a failure:
// the message system's user replacing a message that root gave a
// capability set.
TEST_F(ChannelTableTest, AnAttributeTheUserMayNotSetIsPassedOver) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give a file an attribute only root may set";
  const std::optional<UserIds> nobody = Nobody();
  ASSERT_TRUE(nobody.has_value());
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  std::filesystem::create_directory("board");
  WriteBytes("board/auto.msg", "old\r\n");
  ASSERT_EQ(chown("board", nobody->uid, nobody->gid), 0);
  ASSERT_EQ(chown("board/auto.msg", nobody->uid, nobody->gid), 0);
  if (setxattr("board/auto.msg", "user.origin", "the board", 9, 0) != 0)
    GTEST_SKIP() << "no extended attributes of users here";
  // Version 2 of the file capabilities: CAP_NET_RAW permitted.
  const unsigned char capability[20] = {0, 0, 0, 2, 0, 0x20, 0, 0};
  if (setxattr("board/auto.msg", "security.capability", capability,
               sizeof capability, 0) != 0) {
    GTEST_SKIP() << "no file capabilities here";
  }
  ASSERT_EQ(seteuid(nobody->uid), 0);
  int raised = 0;
  try {
    OpenReplacingChannel("board/auto.msg", 1, std::nullopt);
    WriteLine(1, "new");
    CloseAll();
  } catch (const RunError& error) {
    raised = error.number();
  }
  CloseAllAfterRunError();
  ASSERT_EQ(seteuid(0), 0);
  EXPECT_EQ(raised, 0);
  EXPECT_EQ(ReadBytes("board/auto.msg"), "new\r\n");
  const auto after = AttributesOf("board/auto.msg");
  EXPECT_EQ(after.count("user.origin"), 1u);
  EXPECT_EQ(after.count("security.capability"), 0u);
}

// A failing disk: the writer tool under strace, with the n-th call of a
// system call failing with an errno.
TEST_F(ChannelTableTest, FailingDisk) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_FAIL() << "strace is needed";
  struct Case {
    const char* name;
    const char* how;
    const char* inject;
    int error;
    std::string left;  // what auto.msg holds afterwards
  } cases[] = {
      // 20-byte blocks: each write-out is two lines.
      {"disk full", "plain", "write:error=ENOSPC:when=3", 61,
       "line0001\r\nline0002\r\nline0003\r\nline0004\r\n"},
      {"quota", "plain", "write:error=EDQUOT:when=2", 61,
       "line0001\r\nline0002\r\n"},
      {"file too big", "plain", "write:error=EFBIG:when=1", 61, ""},
      {"device fault", "plain", "write:error=EIO:when=1", 57, ""},
      {"read-only medium", "plain", "write:error=EROFS:when=2", 70,
       "line0001\r\nline0002\r\n"},
      {"disk full while replacing", "replace", "write:error=ENOSPC:when=2", 61,
       "old\r\n"},
      {"flush fails while replacing", "replace", "fsync:error=EIO", 57,
       "old\r\n"},
      // Renamed within the directory the name led to.
      {"rename fails while replacing", "replace", "renameat:error=EACCES", 75,
       "old\r\n"},
      {"nothing fails", "replace", "write:error=EIO:when=99", 0,
       "line0001\r\nline0002\r\nline0003\r\nline0004\r\nline0005\r\n"},
  };
  for (const Case& row : cases) {
    WriteBytes("auto.msg", "old\r\n");
    testing::ProgramResult result =
        testing::RunProgram({"/usr/bin/strace", "-f", "-o", "/dev/null",
                             std::string("-einject=") + row.inject,
                             BORDERWRIGHT_TOOL_DIR "channel_writer", row.how,
                             "auto.msg", "5", "20"},
                            dir_.path());
    EXPECT_EQ(result.exit_code, row.error) << row.name;
    EXPECT_EQ(ReadBytes("auto.msg"), row.left) << row.name;
    EXPECT_EQ(EntriesIn(dir_.path()), 1)
        << row.name << ": no new file left beside auto.msg";
  }
}

// What a discarded replacement's sink gets.
class KeptBytes : public DiscardedReplacements {
 public:
  void Take(const FileWitness*, std::string_view bytes) noexcept override {
    bytes_.append(bytes);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The lines the reads take from `name` before its end, and the error that
// ends them early (0 for none).
std::pair<int, int> LinesReadBack(const Text& name) {
  int lines = 0;
  try {
    OpenChannel(name, 2, OpenMode::Input);
    while (AtEnd(2) == 0) {
      ReadLine(2);
      ++lines;
    }
    CloseChannel(2);
  } catch (const RunError& error) {
    CloseAllAfterRunError();
    return {lines, error.number()};
  }
  return {lines, 0};
}

// A check writes no file, but reads back what it would have written as the
// file would read: the same lines before the end, the same failure on a
// line too long for a read, whatever the block size; its sink gets every
// byte, and the file on disk stays as it was.
TEST_F(ChannelTableTest, ADiscardedReplacementReadsBackAsItsFileWould) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a", "b", ""},
      {"a lone\rcarriage return", "and\na line feed"},
      {"data ends\x1a here", "never read"},
      {std::string(32766, 'x'), "fits"},
      {"the line feed after a line is not the next line's",
       std::string(32766, 'x')},
      {"first", std::string(32767, 'x'), "never read"},
      {std::string(40000, 'y')},
  };
  for (std::size_t block :
       {std::size_t{1}, std::size_t{7}, DefaultChannelBlockSize()}) {
    SetChannelBlockSize(block);
    for (const std::vector<std::string>& lines : cases) {
      const std::string context = "block " + std::to_string(block) + ", " +
                                  std::to_string(lines.size()) + " lines";
      WriteBytes("framed.txt", "old\r\n");
      OpenReplacingChannel("framed.txt", 1, std::nullopt);
      for (const std::string& line : lines) WriteLine(1, line);
      CloseChannel(1);
      const std::string written = ReadBytes("framed.txt");
      const std::pair<int, int> real = LinesReadBack("framed.txt");

      WriteBytes("framed.txt", "old\r\n");
      KeptBytes kept;
      {
        const ReplacementsDiscardedTo discarded(&kept);
        OpenReplacingChannel("framed.txt", 1, std::nullopt);
        for (const std::string& line : lines) WriteLine(1, line);
        CloseChannel(1);
        EXPECT_EQ(LinesReadBack("framed.txt"), real) << context;
      }
      EXPECT_EQ(kept.bytes(), written) << context;
      EXPECT_EQ(ReadBytes("framed.txt"), "old\r\n") << context;
    }
  }
}

}  // namespace
}  // namespace borderwright
