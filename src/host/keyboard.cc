#include "host/keyboard.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "host/signals.h"
#include "host/terminal.h"

namespace borderwright::host {

namespace {

// The bytes of one key (an arrow or a function key sends an escape sequence,
// a letter outside ASCII several UTF-8 bytes) reach the terminal in one
// burst; whatever follows the first byte this closely belongs to the same key.
constexpr int kSameKeyWindowMs = 30;

void Pause(int milliseconds) {
  struct timespec pause = {milliseconds / 1000,
                           (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Reads one byte; 1 when one came, 0 at the end of the input, -errno.
int ReadOneByte(int fd) {
  unsigned char byte;
  for (;;) {
    ssize_t got = read(fd, &byte, 1);
    if (got == 1) return 1;
    if (got == 0) return 0;
    if (errno != EINTR) return -errno;
  }
}

}  // namespace

bool StandardInputIsTerminal() noexcept { return isatty(STDIN_FILENO) == 1; }

bool StandardOutputIsTerminal() noexcept { return isatty(STDOUT_FILENO) == 1; }

int WaitForKey(int pause_ms) noexcept {
  const int fd = STDIN_FILENO;
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) return errno;
  struct termios raw = KeyByKeyMode(saved, 1);
  // Echo goes off before the pause, so keys typed during it never show.
  SetTerminalModeToRestore(fd, saved, raw);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    int error = errno;
    ForgetTerminalModeToRestore();
    return error;
  }
  Pause(pause_ms);
  tcflush(fd, TCIFLUSH);

  int result = 0;
  int got = ReadOneByte(fd);
  if (got < 0) result = -got;
  while (got == 1) {
    struct pollfd ready = {fd, POLLIN, 0};
    int polled = poll(&ready, 1, kSameKeyWindowMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & POLLIN) == 0) break;
    got = ReadOneByte(fd);
  }

  if (tcsetattr(fd, TCSANOW, &saved) != 0 && result == 0) result = errno;
  ForgetTerminalModeToRestore();
  return result;
}

}  // namespace borderwright::host
