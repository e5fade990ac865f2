// Covers: src/console/screen_renderer.cc, src/console/text_console.cc,
//   src/console/banner.cc, src/console/report_output.cc, src/host/terminal.cc,
//   src/host/signals.cc

// The screen on real terminals: tmux at 80 by 25 and smaller, and a pseudo
// terminal that this test answers (or does not answer) itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "console/banner.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/tmux.h"
#include "support/wait_for.h"

namespace borderwright {
namespace {

using testing::ScopedTempDir;
using testing::TerminalPosition;
using testing::TerminalScreen;
using testing::TmuxSession;

const std::string kDriver = BORDERWRIGHT_TOOL_DIR "console_banner_driver";

const std::string kFull = "\xE2\x96\x88";
const std::string kUpper = "\xE2\x96\x80";
const std::string kLower = "\xE2\x96\x84";

// The title line as code page 437 bytes.
constexpr std::string_view kTitle = "\xFE Borderwright \xFE";

// Terminal colour numbers (0-7 standard, 8-15 bright) of the banner's pairs.
struct Colours {
  int foreground;
  int background;
};
constexpr Colours kLight = {15, 7};   // bright white on light grey
constexpr Colours kShade = {8, 7};    // dark grey on light grey
constexpr Colours kStatus = {15, 4};  // bright white on blue

struct ExpectedCell {
  std::string glyph;
  Colours colours;
};

// The finished screen of rows 1 to 8 with `outcome` on the status line.
ExpectedCell BannerCell(int row, int column, const std::string& outcome) {
  auto glyph_of = [](char byte) -> std::string {
    if (byte == '\xFE') return "\xE2\x96\xA0";
    return std::string(1, byte);
  };
  auto in_text = [&](std::string_view text, int first) {
    return column >= first && column < first + static_cast<int>(text.size());
  };
  if (column == 1) return {kFull, kLight};
  if (column == 80) return {kFull, kShade};
  if (row == 1) return {kUpper, kLight};
  if (row == 8) return {kLower, kShade};
  std::string_view text;
  int first = 0;
  if (row == 2) text = kTitle, first = 32;
  if (row == 3) text = kFirstCreditLine;
  if (row == 4) text = kSecondCreditLine;
  if (row == 3 || row == 4) first = static_cast<int>(80 - text.size()) / 2;
  if (!text.empty() && in_text(text, first)) {
    return {glyph_of(text[static_cast<std::size_t>(column - first)]), kShade};
  }
  if (row == 6) {
    int outcome_first = static_cast<int>(80 - outcome.size()) / 2;
    if (in_text(outcome, outcome_first)) {
      return {std::string(
                  1, outcome[static_cast<std::size_t>(column - outcome_first)]),
              kStatus};
    }
    if (column >= 18 && column <= 61) return {" ", kStatus};
  }
  return {" ", kShade};
}

void ExpectBanner(const TerminalScreen& screen, const std::string& outcome,
                  const std::string& context) {
  int failures = 0;
  for (int row = 1; row <= std::min(8, screen.rows); ++row) {
    for (int column = 1; column <= std::min(80, screen.columns); ++column) {
      ExpectedCell expected = BannerCell(row, column, outcome);
      const testing::TerminalCell& cell = screen.at(row, column);
      bool same = cell.glyph == expected.glyph &&
                  cell.foreground == expected.colours.foreground &&
                  cell.background == expected.colours.background && !cell.blink;
      if (!same && ++failures <= 5) {
        ADD_FAILURE() << context << ": row " << row << ", column " << column
                      << " shows '" << cell.glyph << "' " << cell.foreground
                      << " on " << cell.background
                      << (cell.blink ? " blinking" : "") << ", expected '"
                      << expected.glyph << "' " << expected.colours.foreground
                      << " on " << expected.colours.background;
      }
    }
  }
  EXPECT_EQ(failures, 0) << context << ": cells that differ";
}

// Text that a row shows from a column on.
struct ShownText {
  int row;
  int first_column;
  std::string text;
};

// Rows `first` to `last` of `columns` blanks each.
std::vector<ShownText> BlankRows(int first, int last, int columns) {
  std::vector<ShownText> rows;
  for (int row = first; row <= last; ++row)
    rows.push_back({row, 1, std::string(columns, ' ')});
  return rows;
}

struct FinishedScreenCase {
  const char* name;
  int columns = 80;
  int rows = 25;
  std::string command;  // what the pane runs, the driver among it
  std::string outcome;  // on the status line
  TerminalPosition cursor = {18, 1};
  std::vector<ShownText> shown = {};
  // Cells that the shell wrote after the run: in the terminal's own colours.
  std::vector<TerminalPosition> shell_cells = {};
  std::string scroll_region = "0,24";  // as tmux numbers the rows, from 0
};

TEST(TerminalScreen, TheFinishedScreenOfARun) {
  // Row r of the lines printed before the run showed the number r; after
  // one scroll it shows r + 1.
  std::vector<ShownText> scrolled_up;
  for (int row = 9; row <= 23; ++row)
    scrolled_up.push_back({row, 1, std::to_string(row + 1) + " "});
  scrolled_up.push_back({24, 1, std::string(80, ' ')});  // the fresh row 24
  scrolled_up.push_back({25, 1, "bottom "});             // row 25 stays
  const FinishedScreenCase cases[] = {
      {.name = "unchanged message",
       .command = kDriver + " 'VoriZuvided has NOT Changed.'",
       .outcome = "VoriZuvided has NOT Changed.",
       .shown = BlankRows(9, 25, 80)},
      {.name = "the shell after the run writes in its own colours",
       .command = kDriver + " --border abc; printf shell",
       .outcome = "Using abc border file.",
       .cursor = {18, 6},  // after the shell's word
       .shown = {{18, 1, "shell"}},
       .shell_cells = {{18, 1}, {18, 2}, {18, 3}, {18, 4}, {18, 5}}},
      {.name = "a start on the last row moves rows 1 to 24 up first",
       .command = "seq 1 24; printf bottom; " + kDriver + " --border abc",
       .outcome = "Using abc border file.",
       .shown = scrolled_up},
      // Without a controlling terminal and with the standard input
      // elsewhere, nobody can answer; the standard output is still the
      // terminal.
      {.name = "no answer to the cursor query still draws and ends",
       .command = "seq 1 5; setsid -w " + kDriver + " --border abc < /dev/null",
       .outcome = "Using abc border file."},
      // Row 18 is below the bottom; nothing wraps onto row 9.
      {.name = "a smaller terminal shows what fits",
       .columns = 40,
       .rows = 10,
       .command = kDriver + " --border abc",
       .outcome = "Using abc border file.",
       .cursor = {10, 1},
       .shown = {{9, 1, std::string(40, ' ')}},
       .scroll_region = "0,9"},
  };
  for (const FinishedScreenCase& c : cases) {
    TmuxSession tmux(c.columns, c.rows);
    ASSERT_TRUE(tmux.Start(c.command)) << c.name;
    ASSERT_TRUE(tmux.WaitFor("done")) << c.name;
    const TerminalScreen screen = tmux.Capture();
    ExpectBanner(screen, c.outcome, c.name);
    for (const ShownText& shown : c.shown) {
      EXPECT_EQ(screen.Text(shown.row, shown.first_column,
                            shown.first_column +
                                static_cast<int>(shown.text.size()) - 1),
                shown.text)
          << c.name << ": row " << shown.row;
    }
    for (const TerminalPosition& cell : c.shell_cells) {
      EXPECT_EQ(screen.at(cell.row, cell.column).foreground, -1)
          << c.name << ": " << cell;
      EXPECT_EQ(screen.at(cell.row, cell.column).background, -1)
          << c.name << ": " << cell;
    }
    EXPECT_EQ(tmux.Cursor(), c.cursor) << c.name;
    EXPECT_EQ(tmux.Display("#{cursor_flag}"), "1")
        << c.name << ": the cursor is shown again";
    EXPECT_EQ(tmux.Display("#{scroll_region_upper},#{scroll_region_lower}"),
              c.scroll_region)
        << c.name;
  }
}

// A run-time error at the outcome step: the report goes under the status
// line, over the frame's row 7, in the colours those cells have. On a
// terminal without a row 8 it scrolls up, so that what the shell writes
// after the run does not go over it.
TEST(TerminalScreen, TheReportTakesItsCellsColoursAndStaysReadable) {
  struct Case {
    const char* name;
    int rows;
    int report_row;
    int shell_row;
  } cases[] = {
      {"80 by 25", 25, 7, 8},
      {"80 by 7", 7, 6, 7},
  };
  const std::string report = "run-time error 5";
  for (const Case& c : cases) {
    TmuxSession tmux(80, c.rows);
    ASSERT_TRUE(tmux.Start(kDriver + " --border " + std::string(60, 'b') +
                           "; printf shell"))
        << c.name;
    ASSERT_TRUE(tmux.WaitFor("done")) << c.name;
    TerminalScreen screen = tmux.Capture();
    EXPECT_EQ(screen.Text(c.report_row, 1, 16), report) << c.name;
    for (int column = 1; column <= 16; ++column) {
      // Column 1 is the frame's lit left edge, the rest its interior.
      Colours expected = column == 1 ? kLight : kShade;
      EXPECT_EQ(screen.at(c.report_row, column).foreground, expected.foreground)
          << c.name << ", column " << column;
      EXPECT_EQ(screen.at(c.report_row, column).background, expected.background)
          << c.name << ", column " << column;
    }
    EXPECT_EQ(screen.Text(c.shell_row, 1, 5), "shell") << c.name;
  }
}

TEST(TerminalScreen, ATerminatingSignalRestoresTheTerminal) {
  ScopedTempDir dir;
  TmuxSession tmux;
  // Started on row 25, so the run has a scroll region set when it is ended.
  // The braces keep the shell's own word on the ended job off the screen.
  ASSERT_TRUE(tmux.Start("cd " + dir.path().string() +
                         "; seq 1 24; { sh -c 'echo $$ > pid; exec " + kDriver +
                         " --pause'; } 2>/dev/null; printf shell"));
  ASSERT_TRUE(testing::WaitFor(
      [&] { return tmux.Capture().at(6, 18).background == kStatus.background; },
      std::chrono::seconds(20), std::chrono::milliseconds(50)))
      << "the banner never appeared";
  std::ifstream pid_file(dir.path() / "pid");
  int pid = 0;
  pid_file >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(tmux.WaitFor("done"));
  TerminalScreen screen = tmux.Capture();
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "1");
  EXPECT_EQ(tmux.Display("#{scroll_region_upper},#{scroll_region_lower}"),
            "0,24");
  // The shell goes on at the console's position after the empty status line,
  // in its own colours; the cells drawn before keep theirs.
  EXPECT_EQ(screen.Text(6, 62, 66), "shell");
  EXPECT_EQ(screen.at(6, 62).foreground, -1);
  EXPECT_EQ(screen.at(6, 62).background, -1);
  EXPECT_EQ(screen.at(6, 61).background, kStatus.background);
}

// A pseudo terminal of our own: the test is the terminal, so it decides what
// answer the cursor query gets.
struct PtyRun {
  std::string output;
  bool finished = false;
  bool mode_restored = false;
};

PtyRun RunOnPty(const std::string& answer, bool answers) {
  PtyRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  std::string slave_name = ptsname(master);
  struct winsize size = {25, 80, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  int keep = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  struct termios before;
  tcgetattr(keep, &before);
  testing::Process driver(
      {.argv = {kDriver, "--border", "abc"}, .terminal = slave_name});
  bool answered = false;
  for (int waited_ms = 0; waited_ms < 20000; waited_ms += 20) {
    struct pollfd wait_for = {master, POLLIN, 0};
    if (poll(&wait_for, 1, 20) > 0) {
      char buffer[4096];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) run.output.append(buffer, static_cast<std::size_t>(got));
    }
    if (answers && !answered &&
        run.output.find("\x1b[6n") != std::string::npos) {
      answered = write(master, answer.data(), answer.size()) ==
                 static_cast<ssize_t>(answer.size());
    }
    if (!run.finished && driver.Ended()) run.finished = true;
    if (run.finished && poll(&wait_for, 1, 0) <= 0) break;
  }
  // A driver still running is killed with the object.
  struct termios after;
  tcgetattr(keep, &after);
  run.mode_restored = after.c_lflag == before.c_lflag &&
                      after.c_cc[VMIN] == before.c_cc[VMIN] &&
                      after.c_cc[VTIME] == before.c_cc[VTIME];
  close(keep);
  close(master);
  return run;
}

TEST(PseudoTerminal, TheStartPositionComesFromTheCursorQuery) {
  struct Case {
    const char* name;
    bool answers;
    std::string answer;
    bool scrolls_first;
  } cases[] = {
      {"no answer within the wait: row 1", false, "", false},
      {"an answer of row 25", true, "\x1b[25;1R", true},
      {"a row below 25 counts as 25, typed keys before it are passed over",
       true, "ab\x1b[40;3R", true},
      {"an answer of row 12", true, "\x1b[12;5R", false},
  };
  for (const Case& c : cases) {
    PtyRun run = RunOnPty(c.answer, c.answers);
    ASSERT_TRUE(run.finished) << c.name << ": the run did not end";
    EXPECT_EQ(run.output.rfind("\x1b[6n", 0), 0u)
        << c.name << ": the query comes first";
    bool scrolled = run.output.find(
                        "\x1b[1;24r\x1b[24;1H\x1b"
                        "D") != std::string::npos;
    EXPECT_EQ(scrolled, c.scrolls_first) << c.name;
    EXPECT_TRUE(run.mode_restored) << c.name << ": terminal mode left changed";
    const std::string end = "\x1b[r\x1b[18;1H\x1b[0m\x1b[?25h";
    ASSERT_GE(run.output.size(), end.size()) << c.name;
    EXPECT_EQ(run.output.substr(run.output.size() - end.size()), end) << c.name;
  }
}

}  // namespace
}  // namespace borderwright
