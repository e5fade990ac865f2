// Covers: src/run/check.cc, src/run/doubts.cc, src/run/run_record.cc,
//   src/run/diagnostic.cc, src/run/run_sequence.cc, src/host/lock.cc,
//   src/host/replacement.cc, src/console/glyphs.cc

// borderwright --check: the run's own sequence with its writes discarded.
// On the example and on every gallery design it touches nothing (bytes,
// mode, modification and change time of every file and directory, no file
// made) and prints its stable lines and the framed message that a real run
// then writes; each doubt gives its warning line naming its file; a run
// holding the lock ends it at once with 70, without waiting; a message
// written while it frames ends it with 70 as it ends a run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/glyphs.h"
#include "run/message_fixture.h"
#include "support/held_run.h"
#include "support/process.h"
#include "support/tree_snapshot.h"
#include "support/users.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program with --check in prepared directories and holds what it prints against what a
// real run does there. The usual path is to set up a directory, take a snapshot, check, and
// compare the snapshot again before looking at exit code and output. The snapshot has to come
// after the test's last own write, or that write would count as the check's. Where a framed
// message is shown, a real run follows in the same directory, and Shown turns the bytes it wrote
// into the form the check prints. The last tests use strace or a held process to look at locking
// and timing.
const fs::path kSourceDir = BORDERWRIGHT_SOURCE_DIR;

// The directory is handed over as the working directory only; the command line does not name it.
ProgramResult Check(const fs::path& dir) {
  return RunProgram({BORDERWRIGHT_BINARY, "--check"}, dir);
}

// The framed message as the check shows it: each byte's glyph, a line
// feed for each CR LF.
std::string Shown(const std::string& framed) {
  std::string shown;
  for (std::size_t at = 0; at < framed.size(); ++at) {
    // Near the end compare takes only the bytes that are left, so a last lone carriage return does
    // not match and is shown as a glyph. "A\r\n" gives "A\n": the second step of the index skips
    // the line feed.
    if (framed.compare(at, 2, "\r\n") == 0) {
      shown += '\n';
      ++at;
    } else {
      // Where char is signed, a byte such as 0xC9 is negative; the cast brings it back into the
      // range 0 to 255 before the lookup.
      shown += Cp437Glyph(static_cast<std::uint8_t>(framed[at]));
    }
  }
  return shown;
}

// The lines of the check's output that begin with `prefix`.
std::vector<std::string> LinesStarting(const std::string& output,
                                       const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  // getline strips the line feed, so callers compare against text without one. With no matching
  // line the result is an empty vector, which is how a test states that there were no warnings.
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

TEST(CheckTest, OnTheExampleTouchesNothingAndShowsWhatARunWrites) {
  ScopedTempDir dir;
  // Works on a copy, because the real run further down writes into the directory.
  fs::copy(kSourceDir / "examples/bbs", dir.path(),
           fs::copy_options::recursive);
  // The program prints paths with symbolic links resolved, so the expected ones are built from the
  // canonical form; the temporary directory itself may lie behind a link.
  const std::string root = fs::canonical(dir.path()).string();
  const auto before = SnapshotOf(dir.path());
  const ProgramResult check = Check(dir.path());
  EXPECT_TRUE(SnapshotOf(dir.path()) == before) << "the check touched a file";
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(check.error_output, "");

  // The stable lines, in their order, before anything else.
  const std::regex stable(
      "message directory: (.*)\n"
      "message file: (.*)\n"
      "border file: (.*)\n"
      "message: changed\n"
      "([^]*)");
  std::smatch match;
  // regex_match has to cover the whole output, so a warning before or between the stable lines
  // fails here. The last group is [^]* because a dot would stop at the first line feed, and the
  // framed message has several lines.
  ASSERT_TRUE(std::regex_match(check.output, match, stable)) << check.output;
  EXPECT_EQ(match[1].str(), root + "/msgs");
  EXPECT_EQ(match[2].str(), root + "/msgs/auto.msg");
  const std::string border = match[3].str();
  // The example may yield either design, so the test accepts both and goes on with the one that
  // was named.
  EXPECT_TRUE(border == root + "/plain.brd" || border == root + "/stars.brd")
      << border;
  const std::string framed_shown = match[4].str();

  // The real run with the border the check picked writes what it showed.
  WriteBytes(dir.path() / "TOLP.CFG",
             Lines({"msgs", fs::path(border).filename().string()}));
  const ProgramResult run = RunBorderwright(dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(framed_shown, Shown(ReadBytes(dir.path() / "msgs/auto.msg")));

  // And now a check finds the message unchanged.
  const ProgramResult again = Check(dir.path());
  EXPECT_EQ(again.exit_code, 0);
  // Nothing may follow this line: an unchanged message has no framed form to show.
  EXPECT_TRUE(again.output.ends_with("\nmessage: unchanged\n")) << again.output;
}

TEST(CheckTest, OnEveryGalleryDesignTouchesNothingAndDoubtsNothing) {
  const fs::path designs = kSourceDir / "examples/borders";
  // Counted so that the loop cannot pass by finding no designs at all.
  int checked = 0;
  for (const auto& item : fs::directory_iterator(designs)) {
    if (item.path().extension() != ".brd") continue;
    const std::string design = item.path().filename().string();
    SCOPED_TRACE(design);
    // The last line has exactly 39 characters, the longest body line that gives no warning, since
    // the doubt about lines sticking out starts at 40. The empty line covers a body line that is
    // nothing but fill.
    MessageSetup setup(Lines({"From the SysOp", "Welcome back to the board!",
                              "", "Thirty-nine characters fill every line."}),
                       ReadBytes(item.path()), design);
    WriteBytes(setup.path() / design, ReadBytes(item.path()));
    const auto before = SnapshotOf(setup.path());
    const ProgramResult check = Check(setup.path());
    EXPECT_TRUE(SnapshotOf(setup.path()) == before)
        << "the check touched a file";
    EXPECT_EQ(check.exit_code, 0);
    EXPECT_EQ(check.error_output, "");
    EXPECT_EQ(LinesStarting(check.output, "warning: "),
              std::vector<std::string>{});
    const std::string header = "message: changed\n";
    const std::size_t framed_at = check.output.find(header);
    // Has to stop the test here: framed_at is used below as an offset into the output.
    ASSERT_NE(framed_at, std::string::npos) << check.output;
    // The run can still find the message changed only because the check before it left the files
    // alone; had the check recorded the message as seen, nothing would be framed here.
    const ProgramResult run = setup.Run();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(check.output.substr(framed_at + header.size()),
              Shown(setup.message()));
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

// What a real run writes on the standard error beside a doubt that
// `--check` names.
enum class RunTells {
  kTheWarning,     // the warning line, after "borderwright: "
  kItsDiagnostic,  // it ends with a report, whose diagnostic stands alone
  kNothing,        // who owns a file is the check's to say
};

// One doubt and the warning it gives: "P" stands for the working
// directory, and `warning` for the whole line but its start "warning: ".
struct DoubtCase {
  const char* name;
  std::function<void(const fs::path& dir)> set_up;
  std::string warning;
  RunTells run = RunTells::kTheWarning;
  int exit_status = 0;
  bool needs_root = false;
};

// A line of `width` characters: `ends` at both ends, `fill` between.
std::string Rule(char ends, char fill, std::size_t width) {
  return ends + std::string(width - 2, fill) + ends;
}

const DoubtCase kDoubts[] = {
    {.name = "TOLP.CFG with line feeds alone",
     .set_up =
         [](const fs::path& dir) {
           WriteBytes(dir / "TOLP.CFG", "msgs\nBORDER.TXT\n");
         },
     .warning = "P/TOLP.CFG: has line feeds without carriage returns: a line "
                "feed alone ends no line, so its lines run together; convert "
                "it with sed -i 's/\\r*$/\\r/' P/TOLP.CFG",
     .run = RunTells::kItsDiagnostic,
     .exit_status = 62},
    {.name = "a border file with line feeds alone",
     .set_up =
         [](const fs::path& dir) {
           WriteBytes(dir / "BORDER.TXT", "0,0\n|,|\n");
         },
     .warning = "P/BORDER.TXT: has line feeds without carriage returns: a "
                "line feed alone ends no line, so its lines run together; "
                "convert it with sed -i 's/\\r*$/\\r/' P/BORDER.TXT",
     .run = RunTells::kItsDiagnostic,
     .exit_status = 62},
    {.name = "a message with line feeds alone",
     .set_up =
         [](const fs::path& dir) {
           // The header keeps its CR LF, so the message can still be framed and the exit status
           // stays 0. The body is one line of 11 bytes with a line feed inside, well below the 40
           // that would raise a second warning.
           WriteBytes(dir / "msgs/auto.msg", "Alice\r\nHello\nWorld\r\n");
         },
     .warning = "P/msgs/auto.msg: has line feeds without carriage returns: a "
                "line feed alone ends no line, so its lines run together; "
                "convert it with sed -i 's/\\r*$/\\r/' P/msgs/auto.msg"},
    // As wide in bytes as a framed body line, so that only its bytes are
    // in doubt.
    {.name = "a border copied from a UTF-8 page",
     .set_up =
         [](const fs::path& dir) {
           const std::string rule = "╔" + std::string(41, '=') + "╗";
           WriteBytes(dir / "BORDER.TXT", Lines({"1,1", rule, "║,║", rule}));
         },
     .warning = "P/BORDER.TXT: looks like UTF-8: a run takes each byte for a "
                "character of code page 437, so it frames with other "
                "characters than these, and its lines grow wider; make it "
                "from a UTF-8 drawing of the frame with borderwright-border "
                "DRAWING P/BORDER.TXT (see borderwright-border(1))"},
    {.name = "a message in UTF-8",
     .set_up =
         [](const fs::path& dir) {
           // The body line has 13 characters but 15 bytes, as ü and ß take two each, so its fill
           // comes out two columns short.
           WriteBytes(dir / "msgs/auto.msg", Lines({"Zoë", "Grüße an alle"}));
         },
     .warning = "P/msgs/auto.msg: looks like UTF-8: the fill to 40 columns "
                "counts bytes, so lines with letters beyond ASCII get a "
                "ragged right edge; write the message in code page 437"},
    {.name = "counts that are not numbers",
     .set_up =
         [](const fs::path& dir) {
           WriteBytes(dir / "BORDER.TXT", Lines({"two,two", "|,|"}));
         },
     .warning = "P/BORDER.TXT: its counts line is not two numbers: they read "
                "as 0, so no line of its top or bottom block is copied; write "
                "them as numbers, such as 2,2"},
    {.name = "body lines that stick out of the frame",
     .set_up =
         [](const fs::path& dir) {
           WriteBytes(dir / "msgs/auto.msg",
                      Lines({"Alice", "short", std::string(40, 'a'), "fine",
                             std::string(55, 'b')}));
         },
     .warning = "P/msgs/auto.msg: 2 body lines have 40 characters or more "
                "(line 3, with 40): such a line pushes the right edge of the "
                "frame out; break it before its 40th character"},
    // The header ends at its comma: the first body line is on line 1.
    {.name = "a body line that sticks out after a header ended by a comma",
     .set_up =
         [](const fs::path& dir) {
           WriteBytes(dir / "msgs/auto.msg",
                      Lines({"Alice," + std::string(45, 'a'), "fine"}));
         },
     .warning = "P/msgs/auto.msg: 1 body line has 40 characters or more "
                "(line 1, with 45): such a line pushes the right edge of the "
                "frame out; break it before its 40th character"},
    // The frame's body lines are 43 wide: the bars, a blank and 40 columns.
    {.name = "a top block narrower than a framed body line",
     .set_up =
         [](const fs::path& dir) {
           WriteBytes(dir / "BORDER.TXT",
                      Lines({"2,1", Rule('+', '-', 43), Rule('+', '-', 41),
                             "|,|", Rule('+', '-', 43)}));
         },
     .warning = "P/BORDER.TXT: line 2 of its top block has 41 characters, and "
                "a framed body line 43: the frame is ragged there; make every "
                "line of its top and bottom blocks 43 characters wide"},
    {.name = "a bottom block wider than a framed body line",
     .set_up =
         [](const fs::path& dir) {
           WriteBytes(dir / "BORDER.TXT", Lines({"1,1", Rule('+', '-', 43),
                                                 "|,|", Rule('+', '-', 45)}));
         },
     .warning = "P/BORDER.TXT: line 1 of its bottom block has 45 characters, "
                "and a framed body line 43: the frame is ragged there; make "
                "every line of its top and bottom blocks 43 characters wide"},
    {.name = "border lines that the counts never reach",
     .set_up =
         [](const fs::path& dir) {
           WriteBytes(
               dir / "BORDER.TXT",
               Lines({"1,1", Rule('+', '-', 43), "|,|", Rule('+', '-', 43),
                      Rule('|', ' ', 43), "", Rule('+', '-', 43)}) +
                   "\x1a" + Rule('x', 'x', 43));
         },
     .warning = "P/BORDER.TXT: has 2 lines after its bottom block that its "
                "counts never reach (1 top and 1 bottom): a run frames "
                "without them; count them in its counts line, or remove them"},
    {.name = "an empty auto.tmp",
     .set_up = [](const fs::path& dir) { WriteBytes(dir / "auto.tmp", ""); },
     .warning = "P/auto.tmp: is empty: every run finds the message unchanged "
                "and frames nothing; put a line in it that differs from the "
                "message's first line"},
    {.name = "an empty message",
     .set_up =
         [](const fs::path& dir) { WriteBytes(dir / "msgs/auto.msg", "\x1a"); },
     .warning = "P/msgs/auto.msg: is empty: the comparison covers no field of "
                "it, so every run finds the message unchanged and frames "
                "nothing until the message system writes its message here"},
    {.name = "no auto.tmp",
     .set_up = [](const fs::path& dir) { fs::remove(dir / "auto.tmp"); },
     .warning = "P/auto.tmp: does not exist: every run fails with \"File not "
                "found\" until it does; create it with a line that differs "
                "from the message's first line (see FILES in borderwright(1))",
     .run = RunTells::kItsDiagnostic,
     .exit_status = 53},
    {.name = "a message of one line",
     .set_up =
         [](const fs::path& dir) {
           WriteBytes(dir / "msgs/auto.msg", Lines({"Alice"}));
         },
     .warning = "P/msgs/auto.msg: has its header line only: there is no body "
                "line to frame, so the border's top and bottom blocks stand "
                "alone under it"},
    {.name = "a file of another user",
     .set_up =
         [](const fs::path& dir) {
           // The group argument -1 leaves the group as it is.
           chown((dir / "msgs/auto.msg").c_str(), NobodyUid(), -1);
         },
     .warning = "P/msgs/auto.msg: belongs to user N, neither R, whom the run "
                "runs as, nor root: that user decides what a run reads here",
     .run = RunTells::kNothing,
     .needs_root = true},
    {.name = "a link of another user",
     .set_up =
         [](const fs::path& dir) {
           // The message moves to real.msg and keeps its owner, so only the link is in doubt.
           // lchown changes the link itself, where chown would follow it and give away the target.
           fs::rename(dir / "msgs/auto.msg", dir / "msgs/real.msg");
           fs::create_symlink("real.msg", dir / "msgs/auto.msg");
           lchown((dir / "msgs/auto.msg").c_str(), NobodyUid(), -1);
         },
     .warning = "P/msgs/auto.msg: is a symbolic link of user N, neither R, "
                "whom the run runs as, nor root: a run does not follow it",
     .run = RunTells::kItsDiagnostic,
     .exit_status = 75,
     .needs_root = true},
};

// The warning of `c` as it reads for the set-up in `dir`.
std::string WarningIn(const DoubtCase& c, const fs::path& dir) {
  std::string expected = c.warning;
  const std::string root = fs::canonical(dir).string();
  for (std::size_t at = 0;
       (at = expected.find("P/", at)) != std::string::npos;) {
    expected.replace(at, 1, root);
    at += root.size();
  }
  if (const std::size_t at = expected.find("user N,"); at != std::string::npos)
    expected.replace(at, 7, "user " + UserWords(NobodyUid()) + ",");
  if (const std::size_t at = expected.find("neither R,");
      at != std::string::npos) {
    expected.replace(at, 10, "neither " + UserWords(geteuid()) + ",");
  }
  return expected;
}

// Each doubt, through the check and through a real run of the same
// set-up: the check names it, the run that frames (or compares no field)
// writes the same words on its standard error and still exits 0.
TEST(CheckTest, EachDoubtGivesAWarningNamingItsFile) {
  for (const DoubtCase& c : kDoubts) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) {
      std::cout << "skipped (needs root to give a file away): " << c.name
                << "\n";
      continue;
    }
    // The worked example's last line sticks out of the frame: a message
    // whose lines all fit instead.
    MessageSetup setup(Lines({"Alice", "Hello everybody"}));
    c.set_up(setup.path());
    const auto before = SnapshotOf(setup.path());
    const ProgramResult check = Check(setup.path());
    EXPECT_TRUE(SnapshotOf(setup.path()) == before)
        << "the check touched a file";
    EXPECT_EQ(check.exit_code, c.exit_status) << check.error_output;
    const std::string warning = WarningIn(c, setup.path());
    // This doubt alone: the set-up is otherwise without fault.
    EXPECT_EQ(LinesStarting(check.output, "warning: "),
              std::vector<std::string>{"warning: " + warning})
        << check.output;

    const ProgramResult run = setup.Run();
    EXPECT_EQ(run.exit_code, c.exit_status) << run.error_output;
    switch (c.run) {
      case RunTells::kTheWarning:
        EXPECT_EQ(run.error_output, "borderwright: warning: " + warning + "\n");
        break;
      case RunTells::kItsDiagnostic:
        EXPECT_EQ(run.error_output, check.error_output);
        EXPECT_TRUE(run.error_output.starts_with("borderwright: /"))
            << run.error_output;
        break;
      case RunTells::kNothing:
        EXPECT_EQ(run.error_output, "");
        break;
    }
  }
}

// Writes `bytes` into the FIFO `path` as soon as a reader opens it, and
// keeps it open, with more to come for all the reader knows, until the
// object goes.
class HeldFifoWriter {
 public:
  HeldFifoWriter(const fs::path& path, std::string bytes) {
    EXPECT_EQ(pipe(release_), 0);
    writer_ = std::thread([this, path, bytes = std::move(bytes)] {
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()),
                static_cast<ssize_t>(bytes.size()));
      char byte;
      (void)!read(release_[0], &byte, 1);  // until the release is closed
      close(fd);
    });
  }
  ~HeldFifoWriter() {
    close(release_[1]);
    writer_.join();
    close(release_[0]);
  }
  HeldFifoWriter(const HeldFifoWriter&) = delete;
  HeldFifoWriter& operator=(const HeldFifoWriter&) = delete;

 private:
  int release_[2] = {-1, -1};
  std::thread writer_;
};

// The lines after the bottom block are looked for only in what the reads
// of a regular border file already hold: a border FIFO, or KYBD:, whose
// writer keeps it open with more lines after the bottom block, is read no
// further, and neither the check nor the run waits for it.
TEST(CheckTest, ABorderFifoOrKeyboardIsNotWaitedForAfterItsBottomBlock) {
  const std::string top = "+" + std::string(41, '-') + "+";
  struct Case {
    const char* name;
    const char* border_name;
    std::string border;  // KYBD: ends a line at a carriage return alone
  } cases[] = {
      {"a FIFO", "BORDER.TXT",
       Lines({"1,1", top, "|,|", top, "more", "lines"})},
      {"KYBD:", "KYBD:", "1,1\r" + top + "\r|,|\r" + top + "\rmore\rlines\r"},
  };
  for (const Case& c : cases) {
    for (const bool check : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (check ? ", --check" : ", a run"));
      MessageSetup setup(Lines({"Alice", "Hello everybody"}), "",
                         c.border_name);
      const fs::path fifo = setup.path() / "BORDER.TXT";
      fs::remove(fifo);
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      const bool keyboard = std::string(c.border_name) == "KYBD:";
      HeldFifoWriter writer(fifo, c.border);
      std::vector<std::string> argv = {BORDERWRIGHT_BINARY};
      if (check) argv.push_back("--check");
      const ProcessResult result =
          RunProcess({.argv = argv,
                      .directory = setup.path(),
                      .input = keyboard ? fifo.string() : "/dev/null"},
                     std::chrono::seconds(10));
      EXPECT_FALSE(result.timed_out) << "it waited for more of the border";
      EXPECT_EQ(result.exit_code, 0) << result.output << result.error_output;
      EXPECT_EQ(result.error_output, "");
      if (check) {
        EXPECT_EQ(LinesStarting(result.output, "warning: "),
                  std::vector<std::string>{})
            << result.output;
      } else {
        EXPECT_EQ(
            setup.message(),
            Lines({"Alice", top,
                   "| Hello everybody" + std::string(25, ' ') + "|", top}));
      }
    }
  }
}

// The lock is looked at, never waited for: a run in the directory that
// holds it ends the check at once, without a pause between tries.
TEST(CheckTest, ALockHeldByARunEndsTheCheckAtOnceWith70) {
  {
    MessageSetup setup;
    // A run holds it as a run does: an exclusive lock on its own opening.
    const fs::path held = setup.path() / ".borderwright.lock";
    WriteBytes(held, "");
    chmod(held.c_str(), 0600);
    // Close-on-exec keeps this descriptor out of the program under test, which would otherwise
    // inherit an opening that already has the lock.
    const int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const auto before = SnapshotOf(setup.path());
    // Lies outside the setup's directory, where a new file would spoil the snapshot; the process
    // id keeps test processes running side by side apart.
    const std::string trace =
        (fs::temp_directory_path() /
         ("borderwright-check-trace-" + std::to_string(getpid())))
            .string();
    const ProgramResult check =
        RunProgram({"/usr/bin/strace", "-f", "-o", trace, "-e",
                    "trace=flock,nanosleep,clock_nanosleep,openat",
                    BORDERWRIGHT_BINARY, "--check"},
                   setup.path());
    EXPECT_TRUE(SnapshotOf(setup.path()) == before)
        << "the check touched a file";
    EXPECT_EQ(check.exit_code, 70);
    EXPECT_TRUE(check.output.starts_with("Permission denied in module TOLP"))
        << check.output;
    EXPECT_EQ(check.error_output,
              "borderwright: " + fs::canonical(setup.path()).string() +
                  ": busy: a run in this directory holds its lock now, and a "
                  "check does not wait for it; check again when that run has "
                  "ended\n");
    std::ifstream in(trace);
    int flocks = 0;
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.find("sleep"), std::string::npos) << line;
      if (line.find("flock(") != std::string::npos) {
        ++flocks;
        // A shared lock is refused while a run holds its exclusive one, and LOCK_NB turns that
        // refusal into an immediate answer.
        EXPECT_NE(line.find("LOCK_SH|LOCK_NB"), std::string::npos) << line;
      }
      if (line.find(".borderwright.lock") != std::string::npos) {
        // These flags have no O_CREAT, so looking at the lock cannot make the file.
        EXPECT_NE(line.find("O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC"),
                  std::string::npos)
            << line;
      }
    }
    // Without this, an empty trace would pass the loop above.
    EXPECT_GE(flocks, 1);
    fs::remove(trace);
    close(holder);
  }
}

TEST(CheckTest, AMessageReachedThroughALinkNamesItsTarget) {
  MessageSetup setup;
  const std::string root = fs::canonical(setup.path()).string();
  fs::create_directory(setup.path() / "store");
  fs::rename(setup.message_path(), setup.path() / "store/current.msg");
  // A relative target is resolved from the directory of the link, msgs, hence the leading "..".
  fs::create_symlink("../store/current.msg", setup.message_path());
  const ProgramResult check = Check(setup.path());
  EXPECT_EQ(check.exit_code, 0);
  // The message file line keeps the path of the link; the target gets a line of its own, between
  // that one and the border file.
  EXPECT_TRUE(check.output.starts_with(
      "message directory: " + root + "/msgs\nmessage file: " + root +
      "/msgs/auto.msg\nmessage file target: " + root +
      "/store/current.msg\nborder file: " + root +
      "/BORDER.TXT\nmessage: changed\n"))
      << check.output;
}

// The message replaced while the check frames it: the check's close of the
// discarded write-back finds it changed, as a run's replacement would, after
// the framed copy that the run would have put in place has been shown. The
// check is held at its opening of the border file, which comes after it
// has taken the message's identity and read it.
TEST(CheckTest, AMessageWrittenWhileItFramesEndsItWith70) {
  MessageSetup setup;
  const std::string trace =
      (fs::temp_directory_path() /
       ("borderwright-check-probe-" + std::to_string(getpid())))
          .string();
  const ProgramResult probe =
      RunProgram({"/usr/bin/strace", "-f", "-o", trace, "-e", "trace=openat",
                  BORDERWRIGHT_BINARY, "--check"},
                 setup.path());
  ASSERT_EQ(probe.exit_code, 0) << probe.error_output;
  int border_open = 0;
  {
    std::ifstream in(trace);
    int openat = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("openat(") == std::string::npos) continue;
      ++openat;
      if (line.find("BORDER.TXT") != std::string::npos) {
        border_open = openat;
        break;
      }
    }
  }
  fs::remove(trace);
  ASSERT_GT(border_open, 0) << "the check never opened the border file";

  const std::string newer = Lines({"Bob", "A newer message"});
  HeldRun check({{.call = "openat", .number = border_open}},
                {BORDERWRIGHT_BINARY, "--check"}, setup.path());
  ASSERT_TRUE(check.WaitUntilHeld()) << check.Output();
  EXPECT_NE(check.held_call().find("BORDER.TXT"), std::string::npos)
      << check.held_call();
  WriteBytes(setup.message_path(), newer);
  const auto before = SnapshotOf(setup.path());
  check.Release();
  const ProcessResult result = check.Finish();
  EXPECT_TRUE(SnapshotOf(setup.path()) == before) << "the check touched a file";
  EXPECT_EQ(result.exit_code, 70);
  EXPECT_NE(result.output.find("\nmessage: changed\n"), std::string::npos)
      << result.output;
  // The worked example's last line sticks out of the frame.
  const std::string warning =
      ExampleWarning(setup.message_path()).substr(strlen("borderwright: "));
  EXPECT_TRUE(result.output.ends_with(
      Shown(ExampleFramed()) + warning +
      "Permission denied in module TOLP     at address " +
      result.output.substr(result.output.size() - 10)))
      << result.output;
  EXPECT_EQ(result.error_output,
            "borderwright: " +
                (fs::canonical(setup.path()) / "msgs/auto.msg").string() +
                ": not replaced: the message system put a newer message in "
                "its place while the run framed this one; the newer message "
                "stays, and the next run frames it\n");
  EXPECT_EQ(setup.message(), newer);
}

}  // namespace
}  // namespace borderwright::testing
