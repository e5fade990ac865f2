// Covers: src/run/frame_message.cc, src/run/run_sequence.cc,
//   src/host/replacement.cc, src/textfile/line_copy.cc,
//   src/textfile/field_reader.cc, src/textfile/channel_table.cc,
//   src/textfile/file_name.cc, src/host/name_walk.cc

// Framing a changed message end to end: the built program on real files,
// both the framed copy and the message file checked byte for byte.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "failure/messages.h"
#include "run/message_fixture.h"
#include "support/process.h"
#include "support/users.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

struct StatSnapshot {
  ino_t inode;
  timespec modified;
};

StatSnapshot Snapshot(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return {status.st_ino, status.st_mtim};
}

TEST(FrameMessage, WorkedExampleThenNoChange) {
  MessageSetup setup;
  ProgramResult first = setup.Run();
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_FALSE(FindReport(first.output).has_value()) << first.output;
  EXPECT_NE(first.output.find("Using BORDER.TXT border file."),
            std::string::npos)
      << first.output;
  EXPECT_EQ(setup.framed(), ExampleFramed());
  EXPECT_EQ(setup.message(), ExampleFramed());
  EXPECT_TRUE(setup.Strays().empty());

  StatSnapshot message_before = Snapshot(setup.message_path());
  StatSnapshot framed_before = Snapshot(setup.framed_path());
  ProgramResult second = setup.Run();
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_NE(second.output.find("VoriZuvided has NOT Changed."),
            std::string::npos)
      << second.output;
  EXPECT_FALSE(FindReport(second.output).has_value()) << second.output;
  StatSnapshot message_after = Snapshot(setup.message_path());
  StatSnapshot framed_after = Snapshot(setup.framed_path());
  EXPECT_EQ(message_after.inode, message_before.inode);
  EXPECT_EQ(message_after.modified.tv_sec, message_before.modified.tv_sec);
  EXPECT_EQ(message_after.modified.tv_nsec, message_before.modified.tv_nsec);
  EXPECT_EQ(framed_after.inode, framed_before.inode);
  EXPECT_EQ(framed_after.modified.tv_sec, framed_before.modified.tv_sec);
  EXPECT_EQ(framed_after.modified.tv_nsec, framed_before.modified.tv_nsec);
  EXPECT_EQ(setup.message(), ExampleFramed());
}

std::string Body(const std::string& line, std::size_t fill) {
  return "| " + line + std::string(fill, ' ') + "|";
}

struct FramingCase {
  const char* name;
  std::string message;
  std::string border = kPlainBorder;
  std::string framed;
};

TEST(FrameMessage, FramingCases) {
  const std::string x38(38, 'x'), x39(39, 'x'), x40(40, 'x'), x41(41, 'x');
  const FramingCase cases[] = {
      {.name = "body lines of 0, 38, 39, 40 and 41 characters",
       .message = Lines({"H", "", x38, x39, x40, x41}),
       .framed = Lines({"H", "T", Body("", 40), Body(x38, 2), Body(x39, 1),
                        Body(x40, 1), Body(x41, 1), "B"})},
      {.name = "one-line message: no framed lines",
       .message = Lines({"Alice"}),
       .framed = Lines({"Alice", "T", "B"})},
      {.name =
           "header with a comma: the rest of the line is the first body line",
       .message = Lines({"Alice, Bob", "Carol"}),
       .framed =
           Lines({"Alice", "T", Body(" Bob", 36), Body("Carol", 35), "B"})},
      {.name = "quoted header keeps its comma",
       .message = Lines({"\"Alice, Bob\"", "Carol"}),
       .framed = Lines({"Alice, Bob", "T", Body("Carol", 35), "B"})},
      {.name = "unclosed quote: the whole message is the header",
       .message = Lines({"\"Alice", "Bob"}),
       .framed = Lines({"Alice\r\nBob\r\n", "T", "B"})},
      {.name = "counts 0 and 0: the edges line follows the counts",
       .message = Lines({"H", "hi"}),
       .border = Lines({"0,0", "[,]"}),
       .framed = Lines({"H", "[ hi" + std::string(38, ' ') + "]"})},
      {.name = "counts 2.5 and -1: two top lines, no bottom line",
       .message = Lines({"H", "hi"}),
       .border = Lines({"2.5,-1", "T1", "T2", "|,|", "B"}),
       .framed = Lines({"H", "T1", "T2", Body("hi", 38)})},
      {.name = "counts written as words read as 0 and 0",
       .message = Lines({"H", "hi"}),
       .border = Lines({"two,one", "|,|"}),
       .framed = Lines({"H", Body("hi", 38)})},
      // The text after the counts becomes the first top line, so every
      // later line moves up one place: T2 is read as the left edge.
      {.name = "text after the counts",
       .message = Lines({"H", "hi"}),
       .border = Lines({"2,1 extra", "T1", "T2", "|,|", "B"}),
       .framed = Lines(
           {"H", "extra", "T1", "T2 hi" + std::string(38, ' ') + "|", "|"})},
      {.name = "quoted edges keep their blanks and commas",
       .message = Lines({"H", "hi"}),
       .border = Lines({"0,0", "\"<, \",\" ,>\""}),
       .framed = Lines({"H", "<,  hi" + std::string(38, ' ') + " ,>"})},
      {.name = "a Ctrl-Z ends the message",
       .message = Lines({"H", "one"}) + "\x1A" + Lines({"two"}),
       .framed = Lines({"H", "T", Body("one", 37), "B"})},
      // The header read drops line feeds and runs on to the first comma; the
      // rest is one line read, line feeds and all.
      {.name = "line feeds alone",
       .message = "Alice\nBob, Carol\nDan\n",
       .framed = Lines({"AliceBob", "T", Body(" Carol\nDan\n", 29), "B"})},
      {.name = "tabs count as one character",
       .message = Lines({"H", "\ta\tb"}),
       .framed = Lines({"H", "T", Body("\ta\tb", 36), "B"})},
  };
  for (const FramingCase& c : cases) {
    MessageSetup setup(c.message, c.border);
    ProgramResult result = setup.Run();
    EXPECT_FALSE(FindReport(result.output).has_value())
        << c.name << ": " << result.output;
    EXPECT_EQ(setup.framed(), c.framed) << c.name;
    EXPECT_EQ(setup.message(), c.framed) << c.name;
    EXPECT_TRUE(setup.Strays().empty()) << c.name;
  }
}

TEST(FrameMessage, BorderNameWithDirectoryIsNeverLookedForInMessageDirectory) {
  MessageSetup setup(Lines({"H", "hi"}), kPlainBorder, "FRAMES\\SHADOW.TXT");
  WriteBytes(setup.path() / "FRAMES" / "SHADOW.TXT", Lines({"0,0", "(,)"}));
  // A decoy where a lookup in the message directory would find it.
  WriteBytes(setup.path() / "msgs" / "FRAMES" / "SHADOW.TXT",
             Lines({"0,0", "!,!"}));
  ProgramResult result = setup.Run();
  EXPECT_FALSE(FindReport(result.output).has_value()) << result.output;
  const std::string framed = Lines({"H", "( hi" + std::string(38, ' ') + ")"});
  EXPECT_EQ(setup.framed(), framed);
  EXPECT_EQ(setup.message(), framed);
}

struct BorderFailure {
  const char* name;
  int error;
  std::string border_name = "BORDER.TXT";
  std::string border = "";  // written as BORDER.TXT in the working directory
};

TEST(FrameMessage, BorderFileFailuresKeepBothFiles) {
  const BorderFailure cases[] = {
      {.name = "missing file", .error = 53, .border_name = "NOSUCH.TXT"},
      {.name = "only in the message directory",
       .error = 53,
       .border_name = "ONLYMSG.TXT"},
      {.name = "missing directory", .error = 76, .border_name = "NODIR\\B.TXT"},
      {.name = "empty name", .error = 52, .border_name = ""},
      {.name = "bad character", .error = 64, .border_name = "B<RD.TXT"},
      {.name = "empty file", .error = 62, .border = ""},
      {.name = "ends before the bottom count", .error = 62, .border = "2"},
      {.name = "too few top lines",
       .error = 62,
       .border = Lines({"2,1", "T1"})},
      {.name = "ends before the right edge",
       .error = 62,
       .border = Lines({"1,1", "T", "|"})},
      {.name = "too few bottom lines",
       .error = 62,
       .border = Lines({"1,2", "T", "|,|", "B1"})},
  };
  const std::string message = Lines({"H", "hello"});
  // Each of these fails at another step of reading the border file, and
  // each step has an address of its own: the short top block and the short
  // bottom block, copied alike, must still not report alike.
  std::map<std::string, const char*> case_at;
  for (const BorderFailure& c : cases) {
    MessageSetup setup(message, c.border, c.border_name);
    WriteBytes(setup.path() / "msgs" / "ONLYMSG.TXT", kPlainBorder);
    ProgramResult result = setup.Run();
    EXPECT_EQ(result.exit_code, c.error) << c.name;
    EXPECT_EQ(ReportText(result.output), MessageText(c.error))
        << c.name << ": " << result.output;
    const std::optional<Report> report = FindReport(result.output);
    if (c.error == 62 && report) {
      const std::string& address = report->address;
      EXPECT_FALSE(address.empty()) << c.name;
      const auto [first, fresh] = case_at.emplace(address, c.name);
      EXPECT_TRUE(fresh) << c.name << " reports at " << address << " as "
                         << first->second << " does";
    }
    EXPECT_EQ(setup.message(), message) << c.name;
    EXPECT_EQ(setup.framed(), kOldFramedCopy) << c.name;
    EXPECT_TRUE(setup.Strays().empty()) << c.name;
  }
}

TEST(FrameMessage, FramedLineBeyondTheLongestTextIsRefused) {
  // Edges that make the framed line one byte longer than a text may be.
  const std::string message = Lines({"H", "x"});
  MessageSetup setup(message, Lines({"0,0", std::string(16363, 'l') + "," +
                                                std::string(16364, 'r')}));
  ProgramResult result = setup.Run();
  EXPECT_EQ(ReportText(result.output), MessageText(5)) << result.output;
  EXPECT_EQ(setup.message(), message);
  EXPECT_EQ(setup.framed(), kOldFramedCopy);
  EXPECT_TRUE(setup.Strays().empty());
}

// The other program may watch its message file for writes; the run never
// opens that file for writing, so the only change it sees is the new file
// taking the name.
TEST(FrameMessage, MessageFileIsNeverOpenedForWriting) {
  MessageSetup setup;
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, setup.message_path().c_str(),
                              IN_MODIFY | IN_CLOSE_WRITE),
            0);
  ProgramResult result = setup.Run();
  EXPECT_FALSE(FindReport(result.output).has_value()) << result.output;
  EXPECT_EQ(setup.message(), ExampleFramed());
  // The old file's end (its watch removed) comes as an event too.
  alignas(inotify_event) char events[4096];
  const ssize_t got = read(watch, events, sizeof events);
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    EXPECT_EQ(event->mask & (IN_MODIFY | IN_CLOSE_WRITE), 0u)
        << "the old message file was opened for writing";
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  close(watch);
}

TEST(FrameMessage, PermissionBitsAndSymbolicLinkStay) {
  MessageSetup setup;
  // The message file is a relative link into another directory.
  WriteBytes(setup.path() / "store" / "real.msg", ExampleMessage());
  fs::remove(setup.message_path());
  fs::create_symlink("../store/real.msg", setup.message_path());
  ASSERT_EQ(chmod((setup.path() / "store" / "real.msg").c_str(), 0640), 0);
  ASSERT_EQ(chmod(setup.framed_path().c_str(), 0604), 0);
  // The other program may run as another user; as root, its file stays its.
  const std::optional<UserIds> nobody = Nobody();
  ASSERT_TRUE(nobody.has_value());
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((setup.path() / "store" / "real.msg").c_str(), nobody->uid,
                    nobody->gid),
              0);
  }

  ProgramResult result = setup.Run();
  EXPECT_FALSE(FindReport(result.output).has_value()) << result.output;
  EXPECT_TRUE(fs::is_symlink(setup.message_path()));
  EXPECT_EQ(fs::read_symlink(setup.message_path()), "../store/real.msg");
  EXPECT_EQ(ReadBytes(setup.path() / "store" / "real.msg"), ExampleFramed());
  EXPECT_EQ(setup.framed(), ExampleFramed());
  struct stat status {};
  ASSERT_EQ(stat((setup.path() / "store" / "real.msg").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(status.st_uid, nobody->uid);
    EXPECT_EQ(status.st_gid, nobody->gid);
  }
  ASSERT_EQ(stat(setup.framed_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  for (const auto& entry : fs::directory_iterator(setup.path() / "store")) {
    EXPECT_EQ(entry.path().filename(), "real.msg") << "stray " << entry.path();
  }
}

// The message kept on another file system than the working directory: the
// new file must be made beside the file it replaces, since a rename cannot
// cross file systems.
struct ElsewhereCase {
  const char* name;
  bool link_directory;  // else the message file itself is the link
};

TEST(FrameMessage, MessageOnAnotherFileSystem) {
  const fs::path shm = "/dev/shm";
  struct stat here {
  }, there{};
  if (stat(shm.c_str(), &there) != 0 ||
      stat(fs::temp_directory_path().c_str(), &here) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at " << shm;
  }
  const ElsewhereCase cases[] = {
      {.name = "message directory a link to it", .link_directory = true},
      {.name = "message file a link to it", .link_directory = false},
  };
  for (const ElsewhereCase& c : cases) {
    MessageSetup setup;
    std::string pattern = (shm / "borderwright-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << c.name;
    const fs::path elsewhere = pattern;
    const fs::path real = elsewhere / "auto.msg";
    WriteBytes(real, ExampleMessage());
    if (c.link_directory) {
      fs::remove_all(setup.path() / "msgs");
      fs::create_directory_symlink(elsewhere, setup.path() / "msgs");
    } else {
      fs::remove(setup.message_path());
      fs::create_symlink(real, setup.message_path());
    }
    ProgramResult result = setup.Run();
    EXPECT_FALSE(FindReport(result.output).has_value())
        << c.name << ": " << result.output;
    EXPECT_EQ(ReadBytes(real), ExampleFramed()) << c.name;
    EXPECT_EQ(setup.framed(), ExampleFramed()) << c.name;
    EXPECT_TRUE(fs::is_symlink(c.link_directory ? setup.path() / "msgs"
                                                : setup.message_path()))
        << c.name;
    for (const auto& entry : fs::directory_iterator(elsewhere)) {
      EXPECT_EQ(entry.path().filename(), "auto.msg")
          << c.name << ": stray " << entry.path();
    }
    EXPECT_TRUE(setup.Strays().empty()) << c.name;
    fs::remove_all(elsewhere);
  }
}

// Hands the whole scratch directory of `setup` to the user nobody, when
// running as root, so that what root would bypass is checked as an ordinary
// user.
void HandToNobody(const MessageSetup& setup) {
  if (geteuid() != 0) return;
  const std::optional<UserIds> nobody = Nobody();
  ASSERT_TRUE(nobody.has_value());
  for (const auto& entry : fs::recursive_directory_iterator(setup.path())) {
    ASSERT_EQ(lchown(entry.path().c_str(), nobody->uid, nobody->gid), 0);
  }
  ASSERT_EQ(chown(setup.path().c_str(), nobody->uid, nobody->gid), 0);
  for (fs::path up = setup.path().parent_path(); up.has_relative_path();
       up = up.parent_path()) {
    struct stat status {};
    ASSERT_EQ(stat(up.c_str(), &status), 0);
    ASSERT_NE(status.st_mode & S_IXOTH, 0u) << up << " is closed to nobody";
  }
}

// Runs the program as nobody (as root), with the supplementary group
// `group` when given; as any other user, as that user.
ProgramResult RunAsNobody(const MessageSetup& setup, gid_t group = 0) {
  std::optional<UserIds> nobody = NobodyWhenRoot();
  if (nobody && group != 0) nobody->groups = {group};
  ProgramResult result = RunProcess({.argv = {BORDERWRIGHT_BINARY},
                                     .directory = setup.path(),
                                     .user = nobody});
  EXPECT_FALSE(result.timed_out) << "the run hung and was killed";
  return result;
}

TEST(FrameMessage, ReadOnlyMessageFileIsRefusedAndKept) {
  MessageSetup setup;
  ASSERT_NO_FATAL_FAILURE(HandToNobody(setup));
  ASSERT_EQ(chmod(setup.message_path().c_str(), 0444), 0);
  ProgramResult result = RunAsNobody(setup);
  EXPECT_EQ(ReportText(result.output), MessageText(75)) << result.output;
  EXPECT_EQ(setup.message(), ExampleMessage());
  EXPECT_EQ(setup.framed(), ExampleFramed());
  EXPECT_TRUE(setup.Strays().empty());
}

// A message shared through its group: a member of the group who may not
// give files away still keeps the group, so the others can go on writing it.
TEST(FrameMessage, SharedMessageKeepsItsGroup) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can set up a file of another owner";
  MessageSetup setup;
  ASSERT_NO_FATAL_FAILURE(HandToNobody(setup));
  const gid_t shared = 4242;  // nobody is a member for this run only
  ASSERT_EQ(chown(setup.message_path().c_str(), 0, shared), 0);
  ASSERT_EQ(chmod(setup.message_path().c_str(), 0664), 0);
  ProgramResult result = RunAsNobody(setup, shared);
  EXPECT_FALSE(FindReport(result.output).has_value()) << result.output;
  EXPECT_EQ(setup.message(), ExampleFramed());
  struct stat status {};
  ASSERT_EQ(stat(setup.message_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_gid, shared);
  EXPECT_EQ(status.st_mode & 07777, 0664u);
}

}  // namespace
}  // namespace borderwright::testing
