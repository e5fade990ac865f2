// Covers: src/run/run_sequence.cc, src/textfile/field_reader.cc,
//   src/run/random_border.cc, src/host/lock.cc, src/textfile/file_name.cc,
//   src/console/banner.cc

// The run from start to end: the built program in a scratch directory with
// its standard output redirected to a file, for the configuration, the
// comparison, the outcome and their failures, and one run at a time in a
// directory; and the run sequence in process with the host's clock set, for
// the random border.

#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "console/text_console.h"
#include "host/clock.h"
#include "run/in_process_run.h"
#include "run/random_border.h"
#include "run/report.h"
#include "support/captured_output.h"
#include "support/directory_lock.h"
#include "support/held_run.h"
#include "support/program_run.h"
#include "support/report.h"
#include "support/temp_dir.h"
#include "textfile/channel_table.h"

namespace borderwright {
namespace {

namespace fs = std::filesystem;
using testing::InProcessRunTest;
using testing::ReadBytes;
using testing::ReportText;
using testing::RunBorderwright;
using testing::ScopedTempDir;
using testing::WriteBytes;

// A border file in the layout the system has always used.
const std::string kBorder =
    "1,1\r\n"
    "+-----------------------------------------+\r\n"
    "|,|\r\n"
    "+-----------------------------------------+\r\n";
const std::string kUnchanged = "VoriZuvided has NOT Changed.";

std::string Changed(const std::string& border_name) {
  return "Using " + border_name + " border file.";
}

using Files = std::map<std::string, std::string>;

// Every regular file under the directory with its bytes.
Files FilesUnder(const fs::path& dir) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), dir).string()] = ReadBytes(entry.path());
    }
  }
  return files;
}

void WriteFiles(const Files& files) {
  for (const auto& [name, bytes] : files) WriteBytes(name, bytes);
}

// Files that stand as they were an hour ago, so that any write shows.
void AgeFiles(const Files& files) {
  for (const auto& [name, bytes] : files) {
    fs::last_write_time(
        name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
}

std::map<std::string, fs::file_time_type> TimesOf(const Files& files) {
  std::map<std::string, fs::file_time_type> times;
  for (const auto& [name, bytes] : files)
    times[name] = fs::last_write_time(name);
  return times;
}

TEST(ConfigurationTest, FieldsOfTolpCfg) {
  struct Case {
    const char* name;
    Files files;
    std::string outcome = "";  // shown on the status line
    std::string report = "";   // the report's text, or "" for an orderly end
  } cases[] = {
      {.name = "two lines",
       .files = {{"TOLP.CFG", "msgs\r\nplain.brd\r\n"}},
       .outcome = Changed("plain.brd")},
      {.name = "comma form, directory already ending in a backslash",
       .files = {{"TOLP.CFG", "msgs\\,plain.brd\r\n"}},
       .outcome = Changed("plain.brd")},
      {.name = "blanks and quotes around the fields",
       .files = {{"TOLP.CFG", "   msgs   ,  \"plain.brd\"   \r\n"}},
       .outcome = Changed("plain.brd")},
      // msgs/ gets a backslash too; msgs/\auto.msg still names the file.
      {.name = "directory ending in a forward slash",
       .files = {{"TOLP.CFG", "msgs/\r\nplain.brd\r\n"}},
       .outcome = Changed("plain.brd")},
      {.name = "nested message directory",
       .files = {{"TOLP.CFG", "board\\msgs\r\nplain.brd\r\n"},
                 {"board/msgs/auto.msg", "New\r\n"}},
       .outcome = Changed("plain.brd")},
      {.name = "whatever follows the second field is never read",
       .files = {{"TOLP.CFG", "msgs\r\nplain.brd\r\n\"never closed"}},
       .outcome = Changed("plain.brd")},
      {.name = "rANDOM is a file name",
       .files = {{"TOLP.CFG", "msgs\r\nrANDOM\r\n"}, {"rANDOM", kBorder}},
       .outcome = Changed("rANDOM")},
      {.name = "Rnd is a file name",
       .files = {{"TOLP.CFG", "msgs\r\nRnd\r\n"}, {"Rnd", kBorder}},
       .outcome = Changed("Rnd")},
      // The border file is never looked for in the message directory.
      {.name = "border name without a directory is in the current directory",
       .files = {{"TOLP.CFG", "msgs\r\nplain.brd\r\n"},
                 {"msgs/other.brd", kBorder}},
       .outcome = Changed("plain.brd")},
      {.name = "empty second line: an empty border name",
       .files = {{"TOLP.CFG", "msgs\r\n\r\n"}},
       .outcome = Changed(""),
       .report = "Bad file name or number"},
      {.name = "no TOLP.CFG", .files = {}, .report = "File not found"},
      {.name = "one line",
       .files = {{"TOLP.CFG", "msgs\r\n"}},
       .report = "Input past end of file"},
      {.name = "empty TOLP.CFG",
       .files = {{"TOLP.CFG", ""}},
       .report = "Input past end of file"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    WriteFiles({{"msgs/auto.msg", "New\r\nmessage\r\n"},
                {"auto.tmp", "Old\r\nmessage\r\n"},
                {"plain.brd", kBorder}});
    WriteFiles(c.files);
    const testing::ProgramResult result = RunBorderwright(dir.path());
    EXPECT_EQ(result.exit_code, testing::ExitStatusFor(c.report)) << c.name;
    EXPECT_EQ(ReportText(result.output), c.report)
        << c.name << ": " << result.output;
    if (!c.outcome.empty()) {
      EXPECT_NE(result.output.find(c.outcome), std::string::npos)
          << c.name << ": " << result.output;
    } else {
      // Failures in the configuration come before anything is drawn.
      EXPECT_EQ(result.output.substr(0, 2 + c.report.size()), "\r\n" + c.report)
          << c.name;
    }
  }
}

TEST(ConfigurationTest, EmptyFirstFieldOrBareDriveNamesTheRoot) {
  // The message file is then auto.msg in the root directory, which holds
  // none here, so the run reports "File not found" rather than "Path not
  // found": the directory was found. The working directory has an auto.msg
  // of its own, equal to the framed copy, so that taking the empty field
  // for the working directory shows as an unchanged message instead.
  ASSERT_FALSE(fs::exists("/auto.msg"))
      << "this test needs a root without auto.msg";
  for (const char* configuration :
       {"\r\nplain.brd\r\n", ",plain.brd\r\n", "\"\",plain.brd\r\n",
        "C:\r\nplain.brd\r\n"}) {
    ScopedTempDir dir;
    WriteFiles({{"TOLP.CFG", configuration},
                {"auto.msg", "Old\r\n"},
                {"auto.tmp", "Old\r\n"},
                {"plain.brd", kBorder},
                {"msgs/auto.msg", "New\r\n"}});
    const testing::ProgramResult result = RunBorderwright(dir.path());
    EXPECT_EQ(ReportText(result.output), "File not found") << configuration;
  }
}

TEST(ConfigurationTest, RandomKeywordsChooseFromTheList) {
  for (const char* keyword :
       {"R", "r", "Random", "random", "RANDOM", "  random  "}) {
    ScopedTempDir dir;
    WriteFiles({{"TOLP.CFG", std::string("msgs\r\n") + keyword + "\r\n"},
                {"random.lst", "listed.brd\r\n"},
                {"listed.brd", kBorder},
                {"msgs/auto.msg", "New\r\n"},
                {"auto.tmp", "Old\r\n"}});
    const testing::ProgramResult result = RunBorderwright(dir.path());
    EXPECT_EQ(ReportText(result.output), "")
        << keyword << ": " << result.output;
    EXPECT_NE(result.output.find(Changed("listed.brd")), std::string::npos)
        << keyword;
  }
  // Without a keyword the list is never opened: an unreadable one is no
  // obstacle.
  ScopedTempDir dir;
  WriteFiles({{"TOLP.CFG", "msgs\r\nplain.brd\r\n"},
              {"plain.brd", kBorder},
              {"msgs/auto.msg", "New\r\n"},
              {"auto.tmp", "Old\r\n"}});
  fs::create_directory("random.lst");
  const testing::ProgramResult result = RunBorderwright(dir.path());
  EXPECT_EQ(ReportText(result.output), "") << result.output;
  EXPECT_NE(result.output.find(Changed("plain.brd")), std::string::npos);
}

TEST(ComparisonTest, FieldPairsDecideWhetherTheMessageChanged) {
  struct Case {
    const char* name;
    std::string message;
    std::string framed_copy;
    bool changed;
  } cases[] = {
      {.name = "identical",
       .message = "Alice\r\nHello\r\n",
       .framed_copy = "Alice\r\nHello\r\n",
       .changed = false},
      {.name = "both empty",
       .message = "",
       .framed_copy = "",
       .changed = false},
      {.name = "empty message",
       .message = "",
       .framed_copy = "Alice\r\n",
       .changed = false},
      {.name = "empty framed copy",
       .message = "Alice\r\n",
       .framed_copy = "",
       .changed = false},
      {.name = "shorter message agreeing over the common fields",
       .message = "Alice\r\n",
       .framed_copy = "Alice\r\n+---+\r\n| Hello |\r\n+---+\r\n",
       .changed = false},
      {.name = "blanks around fields",
       .message = "  Alice  \r\n Hello\r\n",
       .framed_copy = "Alice\r\nHello   \r\n",
       .changed = false},
      {.name = "quotes around a field",
       .message = "\"Alice\"\r\nHello\r\n",
       .framed_copy = "Alice\r\n\"Hello\"\r\n",
       .changed = false},
      {.name = "comma versus line",
       .message = "Alice,Hello\r\n",
       .framed_copy = "Alice\r\nHello\r\n",
       .changed = false},
      {.name = "byte 26 ends the data",
       .message = "Alice\r\n\x1a"
                  "Bob\r\n",
       .framed_copy = "Alice\r\n",
       .changed = false},
      {.name = "one letter's case",
       .message = "Alice\r\nhello\r\n",
       .framed_copy = "Alice\r\nHello\r\n",
       .changed = true},
      {.name = "last field differs",
       .message = "Alice\r\nHello\r\nBye\r\n",
       .framed_copy = "Alice\r\nHello\r\nbye\r\n",
       .changed = true},
      {.name = "blank inside quotes counts",
       .message = "\" Alice\"\r\n",
       .framed_copy = "Alice\r\n",
       .changed = true},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const Files compared = {{"msgs/auto.msg", c.message},
                            {"auto.tmp", c.framed_copy}};
    WriteFiles({{"TOLP.CFG", "msgs\r\nplain.brd\r\n"}, {"plain.brd", kBorder}});
    WriteFiles(compared);
    AgeFiles(compared);
    const auto times = TimesOf(compared);
    const testing::ProgramResult result = RunBorderwright(dir.path());
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(ReportText(result.output), "") << c.name << ": " << result.output;
    const std::string outcome = c.changed ? Changed("plain.brd") : kUnchanged;
    EXPECT_NE(result.output.find(outcome), std::string::npos)
        << c.name << ": " << result.output;
    if (!c.changed) {
      // The lock file is made by the first run and never written.
      EXPECT_EQ(FilesUnder(dir.path()),
                (Files{{".borderwright.lock", ""},
                       {"TOLP.CFG", "msgs\r\nplain.brd\r\n"},
                       {"plain.brd", kBorder},
                       {"msgs/auto.msg", c.message},
                       {"auto.tmp", c.framed_copy}}))
          << c.name;
      EXPECT_EQ(TimesOf(compared), times) << c.name << ": a file was written";
    } else {
      // Framed and written back: the next run finds them equal.
      EXPECT_EQ(ReadBytes("msgs/auto.msg"), ReadBytes("auto.tmp")) << c.name;
      const testing::ProgramResult again = RunBorderwright(dir.path());
      EXPECT_NE(again.output.find(kUnchanged), std::string::npos)
          << c.name << ": " << again.output;
    }
  }
}

// Counted in single precision, as the system once did, both counts would
// stop at 2^24 and a difference after that many equal pairs would pass for
// no change. The border file is missing, so the framing that the change
// starts ends at once and the two large files stay as they are.
TEST(ComparisonTest, ADifferenceAfterMoreThan2To24EqualPairsIsAChange) {
  ScopedTempDir dir;
  constexpr std::size_t kEqualPairs = (std::size_t{1} << 24) + 2;
  std::string common;
  common.reserve(2 * kEqualPairs);
  for (std::size_t i = 0; i < kEqualPairs; ++i) common += "a,";
  WriteFiles({{"TOLP.CFG", "msgs\r\nmissing.brd\r\n"},
              {"msgs/auto.msg", common + "new\r\n"},
              {"auto.tmp", common + "old\r\n"}});
  const testing::ProgramResult result = RunBorderwright(dir.path());
  EXPECT_NE(result.output.find(Changed("missing.brd")), std::string::npos)
      << result.output.substr(0, 2000);
  EXPECT_EQ(ReportText(result.output), "File not found");
  EXPECT_EQ(ReadBytes("msgs/auto.msg"), common + "new\r\n");
  EXPECT_EQ(ReadBytes("auto.tmp"), common + "old\r\n");
}

TEST(ComparisonTest, FailuresOpeningTheComparedFiles) {
  struct Case {
    const char* name;
    std::string configuration;
    std::optional<std::string> message;
    std::optional<std::string> framed_copy;
    std::string report;
  } cases[] = {
      {.name = "no auto.msg",
       .configuration = "msgs\r\nplain.brd\r\n",
       .message = std::nullopt,
       .framed_copy = "Old\r\n",
       .report = "File not found"},
      {.name = "no auto.tmp",
       .configuration = "msgs\r\nplain.brd\r\n",
       .message = "New\r\n",
       .framed_copy = std::nullopt,
       .report = "File not found"},
      {.name = "no message directory",
       .configuration = "nowhere\r\nplain.brd\r\n",
       .message = "New\r\n",
       .framed_copy = "Old\r\n",
       .report = "Path not found"},
      // The framed copy's rest is blanks: its field read finds no field.
      {.name = "blanks after the last line end",
       .configuration = "msgs\r\nplain.brd\r\n",
       .message = "Alice\r\nHello\r\n",
       .framed_copy = "Alice\r\n   ",
       .report = "Input past end of file"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    WriteFiles({{"TOLP.CFG", c.configuration}, {"plain.brd", kBorder}});
    fs::create_directory("msgs");
    if (c.message) WriteBytes("msgs/auto.msg", *c.message);
    if (c.framed_copy) WriteBytes("auto.tmp", *c.framed_copy);
    Files before = FilesUnder(dir.path());
    const testing::ProgramResult result = RunBorderwright(dir.path());
    EXPECT_EQ(result.exit_code, testing::ExitStatusFor(c.report)) << c.name;
    EXPECT_EQ(ReportText(result.output), c.report)
        << c.name << ": " << result.output;
    // The banner was drawn before the failure: the title is in the output.
    EXPECT_NE(result.output.find("Borderwright"), std::string::npos) << c.name;
    // Nothing changed but the lock file, made empty by the first run.
    before[".borderwright.lock"] = "";
    EXPECT_EQ(FilesUnder(dir.path()), before) << c.name;
  }
}

TEST(OutcomeTest, BorderNameLengthOnTheStatusLine) {
  const std::string name59(59, 'b');
  const std::string name60(60, 'b');
  struct Case {
    const char* name;
    std::string border_name;
    std::string report;
  } cases[] = {
      {.name = "59 bytes", .border_name = name59, .report = ""},
      // The outcome text of 79 bytes cannot be centred.
      {.name = "60 bytes",
       .border_name = name60,
       .report = "Illegal function call"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const Files compared = {{"msgs/auto.msg", "New\r\n"},
                            {"auto.tmp", "Old\r\n"}};
    WriteFiles({{"TOLP.CFG", "msgs\r\n" + c.border_name + "\r\n"},
                {c.border_name, kBorder}});
    WriteFiles(compared);
    AgeFiles(compared);
    const auto times = TimesOf(compared);
    const testing::ProgramResult result = RunBorderwright(dir.path());
    EXPECT_EQ(result.exit_code, testing::ExitStatusFor(c.report)) << c.name;
    EXPECT_EQ(ReportText(result.output), c.report)
        << c.name << ": " << result.output;
    if (c.report.empty()) {
      EXPECT_NE(result.output.find(Changed(c.border_name)), std::string::npos)
          << c.name;
      EXPECT_EQ(ReadBytes("msgs/auto.msg"), ReadBytes("auto.tmp")) << c.name;
    } else {
      EXPECT_EQ(result.output.find("Using "), std::string::npos) << c.name;
      EXPECT_EQ(ReadBytes("msgs/auto.msg"), "New\r\n") << c.name;
      EXPECT_EQ(ReadBytes("auto.tmp"), "Old\r\n") << c.name;
      EXPECT_EQ(TimesOf(compared), times) << c.name << ": a file was written";
    }
  }
}

// The run is held at its 20th try for the directory: it has found it taken
// again and again and still tries, where a run that gave up at once or took
// no notice of the lock would have ended or gone ahead.
TEST(OneRunAtATimeTest, WaitsForTheRunBefore) {
  ScopedTempDir dir;
  WriteFiles({{"TOLP.CFG", "msgs\r\nplain.brd\r\n"},
              {"msgs/auto.msg", "Same\r\n"},
              {"auto.tmp", "Same\r\n"}});
  testing::DirectoryLockHolder other_run(dir.path());
  ASSERT_TRUE(other_run.held());
  testing::HeldRun run({{.call = "flock", .number = 20}}, {BORDERWRIGHT_BINARY},
                       dir.path());
  ASSERT_TRUE(run.WaitUntilHeld()) << run.Output();
  EXPECT_NE(run.held_call().find("EAGAIN"), std::string::npos)
      << run.held_call();
  EXPECT_EQ(run.Output(), "") << "the run went on behind the held lock";
  other_run.Release();
  run.Release();
  const testing::ProgramResult result = run.Finish();
  EXPECT_EQ(ReportText(result.output), "") << result.output;
  EXPECT_NE(result.output.find(kUnchanged), std::string::npos);
}

// The run in this process, its standard output in a file, handed a time of
// day: the border that the random choice gives is the one framed.
TEST_F(InProcessRunTest, RandomBorderFollowsTheClock) {
  struct Case {
    const char* name;
    ClockReading clock;
    std::string chosen;
  } cases[] = {
      {.name = "midnight picks entry 4",
       .clock = {0, 0, 0, 0},
       .chosen = "d.brd"},
      {.name = "noon picks entry 3", .clock = {12, 0, 0, 0}, .chosen = "c.brd"},
  };
  WriteFiles({{"TOLP.CFG", "msgs\r\nrandom\r\n"},
              {"random.lst", "a.brd\r\nb.brd\r\nc.brd\r\nd.brd\r\n"}});
  for (const char* name : {"a.brd", "b.brd", "c.brd", "d.brd"}) {
    WriteBytes(name, "0,0\r\n[" + std::string(name) + "],[" + name + "]\r\n");
  }
  for (const Case& c : cases) {
    WriteFiles(
        {{"msgs/auto.msg", "Alice\r\nHello\r\n"}, {"auto.tmp", "Old\r\n"}});
    testing::CapturedOutput captured;
    StartConsole(ConsoleFlags{});
    EXPECT_EQ(RunSequence({.time_of_day = TimeOfDay(c.clock)}), 0) << c.name;
    const std::string output = captured.Text();
    EXPECT_NE(output.find(Changed(c.chosen)), std::string::npos)
        << c.name << ": " << output;
    EXPECT_EQ(ReadBytes("msgs/auto.msg"), "Alice\r\n[" + c.chosen + "] Hello" +
                                              std::string(35, ' ') + "[" +
                                              c.chosen + "]\r\n")
        << c.name;
  }
}

}  // namespace
}  // namespace borderwright
