#pragma once

// A real terminal for tests: a private tmux server with one window of a
// given size, running one shell command, and what its screen shows read back
// as cells (glyph, colours, blink), with the cursor, the pane's state and
// key presses. Each TmuxSession has its own server, so tests may run in
// parallel; the server is killed with the object.
//
//   TmuxSession tmux;                                    // 80 by 25
//   tmux.Start(program + " 'text'");
//   ASSERT_TRUE(tmux.WaitFor("done"));                   // the command ended
//   TerminalScreen screen = tmux.Capture();
//   EXPECT_EQ(screen.at(2, 32).glyph, "\u25A0");
//   EXPECT_EQ(tmux.Cursor(), (TerminalPosition{18, 1}));
//
// The pane runs `COMMAND; tmux wait-for -S done; sleep 600`, so the screen
// stays as the command left it (remain-on-exit would scroll it). Inside
// COMMAND, tmux_command() names this server, for commands that signal or
// wait on their own channels.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"

namespace borderwright::testing {

/// Colours as the terminal numbers them: -1 the terminal's default, 0 to 7
/// the standard colours (SGR 30-37/40-47), 8 to 15 the bright ones (SGR
/// 90-97/100-107), 16 to 255 the indexed palette, 256 for a direct colour.
struct TerminalCell {
  std::string glyph = " ";  // one character, UTF-8
  int foreground = -1;
  int background = -1;
  bool blink = false;
  bool bold = false;
  bool reverse = false;
};

struct TerminalPosition {
  int row = 0;     // 1-based
  int column = 0;  // 1-based
  bool operator==(const TerminalPosition&) const = default;
};

inline std::ostream& operator<<(std::ostream& out,
                                const TerminalPosition& position) {
  return out << "row " << position.row << ", column " << position.column;
}

struct TerminalScreen {
  int rows = 0;
  int columns = 0;
  std::vector<TerminalCell> cells;

  /// The cell at 1-based `row`, `column`.
  const TerminalCell& at(int row, int column) const {
    return cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
  }
  /// The glyphs of columns `first` to `last` of `row`, joined.
  std::string Text(int row, int first = 1, int last = 0) const {
    if (last == 0) last = columns;
    std::string text;
    for (int column = first; column <= last; ++column)
      text += at(row, column).glyph;
    return text;
  }
};

namespace tmux_detail {

inline void ApplySgr(const std::string& parameters, TerminalCell& pen) {
  std::vector<int> numbers;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = parameters.find_first_of(";:", start);
    std::string number = parameters.substr(start, end - start);
    numbers.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    int code = numbers[i];
    if (code == 0) {
      pen = TerminalCell{};
    } else if (code == 1) {
      pen.bold = true;
    } else if (code == 5 || code == 6) {
      pen.blink = true;
    } else if (code == 7) {
      pen.reverse = true;
    } else if (code == 22) {
      pen.bold = false;
    } else if (code == 25) {
      pen.blink = false;
    } else if (code == 27) {
      pen.reverse = false;
    } else if (code >= 30 && code <= 37) {
      pen.foreground = code - 30;
    } else if (code >= 40 && code <= 47) {
      pen.background = code - 40;
    } else if (code >= 90 && code <= 97) {
      pen.foreground = code - 90 + 8;
    } else if (code >= 100 && code <= 107) {
      pen.background = code - 100 + 8;
    } else if (code == 39) {
      pen.foreground = -1;
    } else if (code == 49) {
      pen.background = -1;
    } else if (code == 38 || code == 48) {
      int colour = 256;
      if (i + 2 < numbers.size() && numbers[i + 1] == 5) {
        colour = numbers[i + 2];
        i += 2;
      } else if (i + 4 < numbers.size() && numbers[i + 1] == 2) {
        i += 4;
      }
      (code == 38 ? pen.foreground : pen.background) = colour;
    }
  }
}

}  // namespace tmux_detail

/// Parses what `capture-pane -p -e -N` prints into `rows` by `columns`
/// cells: SGR sequences set the pen, which carries on across lines; other
/// escape sequences are passed over; each character fills one cell.
inline TerminalScreen ParseCapture(const std::string& capture, int rows,
                                   int columns) {
  TerminalScreen screen;
  screen.rows = rows;
  screen.columns = columns;
  screen.cells.assign(static_cast<std::size_t>(rows * columns), TerminalCell{});
  TerminalCell pen;
  int row = 1;
  int column = 1;
  std::size_t i = 0;
  while (i < capture.size()) {
    unsigned char byte = static_cast<unsigned char>(capture[i]);
    if (byte == 0x1b) {
      if (i + 1 < capture.size() && capture[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < capture.size() &&
               !(capture[end] >= 0x40 && capture[end] <= 0x7e)) {
          ++end;
        }
        if (end < capture.size() && capture[end] == 'm') {
          tmux_detail::ApplySgr(capture.substr(i + 2, end - i - 2), pen);
        }
        i = end + 1;
      } else {
        i += 2;
      }
      continue;
    }
    if (byte == '\n') {
      ++row;
      column = 1;
      ++i;
      continue;
    }
    std::size_t length = byte < 0x80   ? 1
                         : byte < 0xe0 ? 2
                         : byte < 0xf0 ? 3
                                       : 4;
    if (row <= rows && column <= columns) {
      TerminalCell cell = pen;
      cell.glyph = capture.substr(i, length);
      screen
          .cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))] =
          cell;
    }
    ++column;
    i += length;
  }
  return screen;
}

class TmuxSession {
 public:
  explicit TmuxSession(int columns = 80, int rows = 25)
      : columns_(columns), rows_(rows) {
    static std::atomic<int> counter{0};
    name_ = "borderwright-" + std::to_string(getpid()) + "-" +
            std::to_string(counter++);
  }
  ~TmuxSession() { Tmux({"kill-server"}, 5000); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  /// The shell words that reach this server from inside the pane.
  std::string tmux_command() const { return "tmux -L " + name_; }
  const std::string& name() const { return name_; }

  /// Starts the server with a window running `command` in /bin/sh; "done"
  /// is signalled when it has ended. False when tmux could not start.
  bool Start(const std::string& command) {
    std::string pane =
        command + "; " + tmux_command() + " wait-for -S done; sleep 600";
    return Tmux({"new-session", "-d", "-x", std::to_string(columns_), "-y",
                 std::to_string(rows_), pane})
               .exit_code == 0;
  }

  /// Waits until `channel` is signalled; false after `timeout_ms`.
  bool WaitFor(const std::string& channel = "done", int timeout_ms = 20000) {
    ProcessResult result = Tmux({"wait-for", channel}, timeout_ms);
    return !result.timed_out && result.exit_code == 0;
  }

  /// Signals `channel`, for a command in the pane that waits on it.
  void Signal(const std::string& channel) { Tmux({"wait-for", "-S", channel}); }

  /// What the pane shows, cell by cell.
  TerminalScreen Capture() {
    return ParseCapture(Tmux({"capture-pane", "-p", "-e", "-N"}).output, rows_,
                        columns_);
  }

  /// A format of the pane, such as "#{cursor_flag}".
  std::string Display(const std::string& format) {
    std::string out = Tmux({"display-message", "-p", format}).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  /// The process id of the pane's shell.
  pid_t PanePid() {
    return static_cast<pid_t>(std::atoi(Display("#{pane_pid}").c_str()));
  }

  /// Where the pane's cursor stands, 1-based.
  TerminalPosition Cursor() {
    std::string xy = Display("#{cursor_x},#{cursor_y}");
    std::size_t comma = xy.find(',');
    if (comma == std::string::npos) return {};
    return {std::atoi(xy.c_str() + comma + 1) + 1, std::atoi(xy.c_str()) + 1};
  }

  /// Types `keys` into the pane: tmux key names ("Enter", "C-c"), or the
  /// characters themselves when `literal`.
  void SendKeys(const std::vector<std::string>& keys, bool literal = false) {
    std::vector<std::string> args = {"send-keys"};
    if (literal) args.push_back("-l");
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }

  /// Runs a tmux command against this server, for at most `timeout_ms`.
  /// The server takes the environment of the command that starts it: a
  /// UTF-8 locale for the glyphs, a plain shell, no outer tmux.
  ProcessResult Tmux(const std::vector<std::string>& args,
                     int timeout_ms = 20000) {
    ProcessOptions options{
        .argv = {"tmux", "-u", "-L", name_, "-f", "/dev/null"},
        .environment = {"TMUX", "LC_ALL=C.UTF-8", "SHELL=/bin/sh"}};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    if (getenv("TERM") == nullptr) options.environment.push_back("TERM=xterm");
    return RunProcess(std::move(options),
                      std::chrono::milliseconds(timeout_ms));
  }

 private:
  int columns_;
  int rows_;
  std::string name_;
};

}  // namespace borderwright::testing
