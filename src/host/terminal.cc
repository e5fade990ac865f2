#include "host/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "host/clock.h"
#include "host/file.h"
#include "host/signals.h"

namespace borderwright::host {

struct termios KeyByKeyMode(const struct termios& mode,
                            unsigned char least_bytes) {
  struct termios key_by_key = mode;
  key_by_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  key_by_key.c_cc[VMIN] = least_bytes;
  key_by_key.c_cc[VTIME] = 0;
  return key_by_key;
}

namespace {

constexpr std::string_view kCursorQuery = "\x1b[6n";

long long MonotonicMilliseconds() { return MonotonicNanoseconds() / 1000000; }

// Finds ESC [ row ; column R in what the terminal sent. Keys typed before the
// query may come first; they are passed over.
bool ParseCursorReport(const std::string& input, CursorReport* report) {
  for (std::size_t start = input.find('\x1b'); start != std::string::npos;
       start = input.find('\x1b', start + 1)) {
    std::size_t at = start + 1;
    if (at >= input.size() || input[at] != '[') continue;
    ++at;
    int numbers[2] = {0, 0};
    int index = 0;
    bool digits = false;
    bool good = false;
    for (; at < input.size(); ++at) {
      char c = input[at];
      if (c >= '0' && c <= '9') {
        if (numbers[index] < 100000)
          numbers[index] = numbers[index] * 10 + (c - '0');
        digits = true;
      } else if (c == ';' && index == 0 && digits) {
        index = 1;
        digits = false;
      } else {
        good = c == 'R' && index == 1 && digits;
        break;
      }
    }
    if (good) {
      report->row = numbers[0];
      report->column = numbers[1];
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) == 1; }

int WriteAll(int fd, std::string_view bytes) {
  std::size_t written = 0;
  return WriteBlock(fd, bytes.data(), bytes.size(), written);
}

bool GetTerminalSize(int fd, TerminalSize* size) {
  struct winsize window;
  if (ioctl(fd, TIOCGWINSZ, &window) != 0) return false;
  if (window.ws_row == 0 || window.ws_col == 0) return false;
  size->rows = window.ws_row;
  size->columns = window.ws_col;
  return true;
}

bool AskCursorPosition(int timeout_ms, CursorReport* report) {
  int input = -1;
  bool opened = false;
  if (IsTerminal(STDIN_FILENO)) {
    input = STDIN_FILENO;
  } else {
    // The answer comes back on the terminal's input, which is only ours to
    // read through the controlling terminal when the standard input is not it.
    input = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (input < 0) return false;
    opened = true;
  }
  // A run in the background of a shell would be stopped for touching the
  // terminal's mode or reading it; it starts at row 1, column 1 instead.
  struct termios saved;
  if (tcgetpgrp(input) != getpgrp() || tcgetattr(input, &saved) != 0) {
    if (opened) close(input);
    return false;
  }
  // The answer arrives without an Enter, and does not show on the screen.
  struct termios raw = KeyByKeyMode(saved, 0);
  SetTerminalModeToRestore(input, saved, raw);
  bool answered = false;
  if (tcsetattr(input, TCSANOW, &raw) == 0 &&
      WriteAll(STDOUT_FILENO, kCursorQuery) == 0) {
    std::string received;
    long long deadline = MonotonicMilliseconds() + timeout_ms;
    while (!answered && received.size() < 256) {
      long long remaining = deadline - MonotonicMilliseconds();
      if (remaining <= 0) break;
      struct pollfd wait_for = {input, POLLIN, 0};
      int ready = poll(&wait_for, 1, static_cast<int>(remaining));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || !(wait_for.revents & POLLIN)) break;
      char buffer[64];
      ssize_t got = read(input, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      answered = ParseCursorReport(received, report);
    }
  }
  tcsetattr(input, TCSANOW, &saved);
  ForgetTerminalModeToRestore();
  if (opened) close(input);
  return answered;
}

bool SameTerminal(int fd, int other_fd) {
  struct stat one, other;
  return IsTerminal(fd) && IsTerminal(other_fd) && fstat(fd, &one) == 0 &&
         fstat(other_fd, &other) == 0 && one.st_rdev == other.st_rdev;
}

}  // namespace borderwright::host
