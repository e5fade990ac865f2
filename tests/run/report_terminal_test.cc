// Covers: src/run/report.cc, src/console/report_output.cc,
//   src/host/keyboard.cc, src/host/signals.cc, src/run/diagnostic.cc,
//   src/host/terminal.cc

// The report and the key prompt on a real terminal (tmux): where the report
// lands under the banner, the prompt and its wait, the one key that ends it,
// no prompt when the standard input is not the terminal, and the diagnostic
// on the standard error below where the console ended; so too the warnings
// of a run that frames.

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <regex>
#include <string>
#include <tuple>
#include <utility>

#include "support/directory_lock.h"
#include "support/process_state.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tmux.h"
#include "support/wait_for.h"

namespace borderwright {
namespace {

using testing::ScopedTempDir;
using testing::TerminalScreen;
using testing::TmuxSession;
using testing::WriteBytes;

const std::regex kReportRow(
    "File not found in module TOLP     at address [0-9A-F]{4}:[0-9A-F]{4}");
const std::string kPrompt = "Hit any key to return to system";

// Waits until `row` of the pane starts with `text`.
bool WaitForRow(TmuxSession& tmux, int row, const std::string& text) {
  return testing::WaitFor(
      [&] { return tmux.Capture().Text(row).starts_with(text); },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
}

// A directory whose run fails at the comparison, after the banner: there is
// no framed copy.
void PrepareFailingRun() {
  WriteBytes("TOLP.CFG", "msgs\r\nplain.brd\r\n");
  WriteBytes("msgs/auto.msg", "Alice\r\n");
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The diagnostic that the failing run of PrepareFailingRun writes to its
// standard error, from the same directory.
std::string FailingRunDiagnostic(const std::filesystem::path& dir) {
  const testing::ProgramResult run = testing::RunBorderwright(dir);
  EXPECT_TRUE(run.error_output.ends_with("\n")) << run.error_output;
  return run.error_output.substr(0, run.error_output.size() - 1);
}

// The text of rows `first` to `last` of the screen joined, without the
// blanks that end the last: a line that the terminal wrapped, whole again.
std::string JoinedRows(const TerminalScreen& screen, int first, int last) {
  std::string text;
  for (int row = first; row <= last; ++row) text += screen.Text(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// How many rows of 80 columns a line of `line` takes (its characters may
// be more than one byte each).
int RowsFor(const std::string& line) {
  int characters = 0;
  for (unsigned char byte : line) characters += (byte & 0xC0) != 0x80;
  return (characters + 79) / 80;
}

// Waits until the run in the pane stands in one of the system calls
// `numbers` (with `first_argument` when it is not -1): in its pause between
// two tries for the directory (its only pause before the key prompt), or in
// the read of the key. The host must let the tests look at the run's system
// call (/proc/PID/syscall).
bool WaitForRunInCall(TmuxSession& tmux, std::initializer_list<long> numbers,
                      long first_argument = -1) {
  const pid_t shell = tmux.PanePid();
  return testing::WaitFor([&] {
    const pid_t run = testing::ChildRunning(shell, BORDERWRIGHT_BINARY);
    long argument = -1;
    const long call = run > 0 ? testing::SystemCallOf(run, &argument) : -1;
    for (long number : numbers) {
      if (call == number &&
          (first_argument == -1 || argument == first_argument))
        return true;
    }
    return false;
  });
}

// The screens of the same run in two terminals, the command `in_first`
// (started in the first) and `in_second` (in the second, its standard error
// sent away), each once the run has ended: what the standard error adds to
// the screen is all they differ by. False when either run waited.
bool ScreensWithAndWithoutStandardError(const std::string& in_first,
                                        const std::string& in_second,
                                        TerminalScreen& shown,
                                        TerminalScreen& quiet) {
  TmuxSession first, second;
  for (auto [session, command, redirection] :
       {std::tuple{&first, &in_first, ""},
        std::tuple{&second, &in_second, " 2>/dev/null"}}) {
    if (!session->Start(*command + redirection + "; echo \"rc=$?\""))
      return false;
  }
  if (!first.WaitFor("done", 10000) || !second.WaitFor("done", 10000))
    return false;
  shown = first.Capture();
  quiet = second.Capture();
  return true;
}

// Runs the program in `dir` inside the pane; afterwards the pane shows
// whether the terminal mode is as before, the return code, and any byte of
// the key that the run left unread. The pane's shell outlives a Ctrl-C that
// ends the program.
bool StartRun(TmuxSession& tmux, const std::filesystem::path& dir) {
  return tmux.Start(
      "trap : INT; cd " + Quoted(dir) + "; mode=$(stty -g); " +
      BORDERWRIGHT_BINARY +
      "; code=$?; "
      "[ \"$mode\" = \"$(stty -g)\" ] && same=yes || same=no; "
      "stty -icanon -echo min 0 time 5; "
      "left=$(dd bs=64 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n'); "
      "stty \"$mode\"; echo \"rc=$code mode=$same left=[$left]\"");
}

TEST(KeyPromptTest, ReportUnderTheStatusLineThenOneKeyEndsTheRun) {
  ScopedTempDir dir;
  PrepareFailingRun();
  TmuxSession tmux;
  // A key typed before the prompt is discarded. It is typed while the run
  // waits behind another run's hold on the directory, after the start-up
  // has asked the terminal for the cursor (that answer's reading passes over
  // typed keys of its own accord).
  testing::DirectoryLockHolder other_run(dir.path());
  ASSERT_TRUE(other_run.held());
  ASSERT_TRUE(StartRun(tmux, dir.path()));
  ASSERT_TRUE(WaitForRunInCall(tmux, {SYS_clock_nanosleep, SYS_nanosleep}))
      << "the run never waited for the directory";
  tmux.SendKeys({"a"}, true);
  other_run.Release();
  ASSERT_TRUE(WaitForRow(tmux, 9, kPrompt)) << tmux.Capture().Text(9);

  TerminalScreen screen = tmux.Capture();
  // The status line on row 6 ended in column 61; the report starts in
  // column 1 of the row below, over the banner, and row 8 keeps the frame.
  EXPECT_TRUE(std::regex_match(screen.Text(7, 1, 54), kReportRow))
      << screen.Text(7);
  EXPECT_EQ(screen.Text(6, 18, 61), std::string(44, ' '));
  EXPECT_EQ(screen.at(8, 40).glyph, "\u2584") << "the frame's bottom edge";
  EXPECT_EQ(screen.Text(9), kPrompt + std::string(80 - kPrompt.size(), ' '));
  EXPECT_EQ(tmux.Cursor(), (testing::TerminalPosition{9, 32}));

  // The run waits in its read of the key, and it has given the directory
  // back meanwhile: another run there goes ahead (behind a held lock it
  // would end with "Permission denied" instead).
  ASSERT_TRUE(WaitForRunInCall(tmux, {SYS_read}, 0))
      << "the run did not wait for a key";
  const testing::ProgramResult other = testing::RunBorderwright(dir.path());
  EXPECT_NE(other.output.find("File not found"), std::string::npos)
      << other.output;

  // One key that sends several bytes ends the run, and none of it is left
  // over or echoed. Only then comes the diagnostic: the console stood at
  // the start of row 10, which is passed over, and the line starts in
  // column 1 of row 11.
  const std::string diagnostic =
      other.error_output.substr(0, other.error_output.find('\n'));
  tmux.SendKeys({"Up"});
  ASSERT_TRUE(tmux.WaitFor("done", 10000));
  const TerminalScreen after = tmux.Capture();
  for (int row = 1; row <= 9; ++row) {
    EXPECT_EQ(after.Text(row), screen.Text(row)) << "row " << row;
  }
  EXPECT_EQ(after.Text(10), std::string(80, ' '));
  const int end = 10 + RowsFor(diagnostic);
  EXPECT_EQ(JoinedRows(after, 11, end), diagnostic);
  EXPECT_TRUE(after.Text(end + 1).starts_with("rc=53 mode=yes left=[]"))
      << after.Text(end + 1);
}

TEST(KeyPromptTest, ATerminatingSignalDuringTheWaitGivesTheTerminalBack) {
  ScopedTempDir dir;
  PrepareFailingRun();
  TmuxSession tmux;
  ASSERT_TRUE(StartRun(tmux, dir.path()));
  ASSERT_TRUE(WaitForRow(tmux, 9, kPrompt)) << tmux.Capture().Text(9);
  tmux.SendKeys({"C-c"});
  ASSERT_TRUE(tmux.WaitFor("done", 10000));
  const TerminalScreen screen = tmux.Capture();
  // The cursor is back where the console stood, at the start of the
  // prompt's row, and the terminal mode is as it was.
  EXPECT_TRUE(screen.Text(9).starts_with("rc=130 mode=yes left=[]"))
      << screen.Text(9);
}

TEST(KeyPromptTest, NoPromptWhenTheInputIsAFile) {
  ScopedTempDir dir;
  PrepareFailingRun();
  WriteBytes("keys.txt", "x\n");
  const std::string diagnostic = FailingRunDiagnostic(dir.path());
  // The same run twice, its standard error on the terminal and away from
  // it: the diagnostic is the only difference on the screen.
  const std::string run =
      "cd " + Quoted(dir.path()) + "; " + BORDERWRIGHT_BINARY + " <keys.txt";
  TerminalScreen screen, without;
  ASSERT_TRUE(ScreensWithAndWithoutStandardError(run, run, screen, without))
      << "the run waited";
  EXPECT_TRUE(std::regex_match(screen.Text(7, 1, 54), kReportRow))
      << screen.Text(7);
  // Without the diagnostic the console stands under the report and the
  // shell goes on from there.
  EXPECT_TRUE(without.Text(8, 1, 5) == "rc=53") << without.Text(8);
  // With it, that row is passed over (it keeps the frame's bottom edge) and
  // the line starts on the next one; every row above is as it was.
  for (int row = 1; row <= 7; ++row) {
    EXPECT_EQ(screen.Text(row), without.Text(row)) << "row " << row;
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(screen.at(row, column).foreground,
                without.at(row, column).foreground)
          << "row " << row << ", column " << column;
      EXPECT_EQ(screen.at(row, column).background,
                without.at(row, column).background)
          << "row " << row << ", column " << column;
    }
  }
  std::string bottom_edge = "\u2588";
  for (int column = 2; column < 80; ++column) bottom_edge += "\u2584";
  EXPECT_EQ(screen.Text(8), bottom_edge + "\u2588");
  const int end = 8 + RowsFor(diagnostic);
  EXPECT_EQ(JoinedRows(screen, 9, end), diagnostic);
  EXPECT_TRUE(screen.Text(end + 1, 1, 5) == "rc=53") << screen.Text(end + 1);
  // The diagnostic is written in the terminal's own colours.
  EXPECT_EQ(screen.at(9, 1).foreground, -1);
  EXPECT_EQ(screen.at(9, 1).background, -1);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen.Text(row).find("Hit any key"), std::string::npos) << row;
  }
}

// A run that frames a message it has a doubt about: its warning on the
// standard error is the only difference on the screen, below where the
// console ended, and the run ends normally.
TEST(KeyPromptTest, AFramingRunsWarningsStandBelowTheConsole) {
  ScopedTempDir dir;
  for (const char* run : {"shown", "quiet"}) {
    const std::filesystem::path work = dir.path() / run;
    std::filesystem::create_directories(work / "msgs");
    WriteBytes(work / "TOLP.CFG", "msgs\r\nplain.brd\r\n");
    WriteBytes(work / "plain.brd", "0,0\r\n|,|\r\n");
    WriteBytes(work / "auto.tmp", "an older message\r\n");
    WriteBytes(work / "msgs/auto.msg",
               "Alice\r\n" + std::string(45, 'a') + "\r\n");
  }
  const std::filesystem::path shown_dir =
      std::filesystem::canonical(dir.path() / "shown");
  const auto run_in = [&](const char* directory) {
    return "cd " + Quoted(dir.path() / directory) + "; " + BORDERWRIGHT_BINARY +
           " </dev/null";
  };
  TerminalScreen screen, without;
  ASSERT_TRUE(ScreensWithAndWithoutStandardError(
      run_in("shown"), run_in("quiet"), screen, without))
      << "the run waited";
  // Without the warning the shell goes on where the console stood.
  int console_row = 0;
  for (int row = 1; row <= 25 && console_row == 0; ++row) {
    if (without.Text(row).starts_with("rc=0")) console_row = row;
  }
  ASSERT_GT(console_row, 8) << "the run did not end normally below the banner";
  for (int row = 1; row < console_row; ++row) {
    EXPECT_EQ(screen.Text(row), without.Text(row)) << "row " << row;
  }
  const std::string warning =
      "borderwright: warning: " + (shown_dir / "msgs/auto.msg").string() +
      ": 1 body line has 40 characters or more (line 2, with 45): such a "
      "line pushes the right edge of the frame out; break it before its "
      "40th character";
  EXPECT_EQ(screen.Text(console_row), std::string(80, ' '));
  const int end = console_row + RowsFor(warning);
  EXPECT_EQ(JoinedRows(screen, console_row + 1, end), warning);
  EXPECT_TRUE(screen.Text(end + 1).starts_with("rc=0")) << screen.Text(end + 1);
  EXPECT_EQ(screen.at(console_row + 1, 1).foreground, -1);
}

}  // namespace
}  // namespace borderwright
