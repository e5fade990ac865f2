#pragma once

// The terminal as the console meets it: whether a stream is a terminal, its
// size, where its cursor stands at start, and a writer that sends the bytes
// of one console operation and flushes them before the operation returns.
// Nothing here throws; failures come back as the errno they got, or as "no
// answer".

#include <string>
#include <string_view>

struct termios;

namespace borderwright::host {

/// `mode` without line mode and echo: each key comes as it is typed, without
/// an Enter, and does not show; a read waits for `least_bytes` of them (0:
/// it returns at once).
struct termios KeyByKeyMode(const struct termios& mode,
                            unsigned char least_bytes);

/// The standard output's file descriptor, which the console draws on.
inline constexpr int kStandardOutput = 1;
/// The standard error's, which gets the operator's diagnostic.
inline constexpr int kStandardError = 2;

/// Whether `fd` is a terminal.
bool IsTerminal(int fd);

/// Writes all of `bytes` to `fd`, again after an interruption. Returns 0, or
/// the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);

struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

/// The size of the terminal on `fd`; false when it cannot tell.
bool GetTerminalSize(int fd, TerminalSize* size);

struct CursorReport {
  int row = 0;     // 1-based, as the terminal counts
  int column = 0;  // 1-based
};

/// Asks the terminal on the standard output where its cursor stands (a
/// cursor position report) and reads the answer from the standard input
/// when that is a terminal, else from /dev/tty when it can be opened. The
/// input is out of line mode and echo only for the wait, which lasts at most
/// `timeout_ms`; its mode is put back afterwards, and a terminating signal
/// in between puts it back too. False when nobody can answer or no answer
/// came in time, or when the run is not in the terminal's foreground.
bool AskCursorPosition(int timeout_ms, CursorReport* report);

/// Whether `fd` and `other_fd` are both the same terminal.
bool SameTerminal(int fd, int other_fd);

}  // namespace borderwright::host
