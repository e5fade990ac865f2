#include "host/signals.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace borderwright::host {

namespace {

constexpr int kMaxCleanupFiles = 8;
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxRestoreBytes = 256;

struct CleanupFile {
  volatile sig_atomic_t in_use = 0;
  char path[kMaxPath + 1] = {};
};

std::array<CleanupFile, kMaxCleanupFiles> cleanup_files;
char restore_bytes[kMaxRestoreBytes];
volatile sig_atomic_t restore_length = 0;
struct termios saved_mode;
volatile sig_atomic_t saved_mode_fd = -1;

// Blocks the three signals while the storage the handler reads is changed,
// so the handler never sees half an update.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void OnTerminationSignal(int signal_number) {
  for (auto& file : cleanup_files) {
    if (file.in_use) unlink(file.path);
  }
  if (restore_length > 0) {
    ssize_t ignored = write(STDOUT_FILENO, restore_bytes, restore_length);
    (void)ignored;
  }
  if (saved_mode_fd >= 0) tcsetattr(saved_mode_fd, TCSANOW, &saved_mode);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void InstallTerminationCleanup() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal that whoever started the run chose to ignore (nohup, a
    // background job of a script) stays ignored: the run must not end by it.
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
  // A standard output that nobody reads any more fails its writes like any
  // other output that cannot be written, instead of ending the run midway
  // with a new file left beside the old one.
  signal(SIGPIPE, SIG_IGN);
  // Likewise a file that meets the size limit of the process: its write
  // fails with EFBIG, a full disk to the run, instead of the host ending
  // the run there.
  signal(SIGXFSZ, SIG_IGN);
}

int RegisterCleanupFile(std::string_view path) {
  if (path.size() > kMaxPath) return -1;
  SignalsBlocked blocked;
  for (int slot = 0; slot < kMaxCleanupFiles; ++slot) {
    CleanupFile& file = cleanup_files[slot];
    if (file.in_use) continue;
    std::copy(path.begin(), path.end(), file.path);
    file.path[path.size()] = '\0';
    file.in_use = 1;
    return slot;
  }
  return -1;
}

void ForgetCleanupFile(int slot) {
  if (slot < 0 || slot >= kMaxCleanupFiles) return;
  SignalsBlocked blocked;
  cleanup_files[slot].in_use = 0;
}

void SetTerminalRestoreBytes(std::string_view bytes) {
  SignalsBlocked blocked;
  std::size_t length = std::min(bytes.size(), kMaxRestoreBytes);
  std::copy(bytes.begin(), bytes.begin() + length, restore_bytes);
  restore_length = static_cast<sig_atomic_t>(length);
}

void SetTerminalModeToRestore(int fd, const struct termios* mode) {
  SignalsBlocked blocked;
  if (mode == nullptr) {
    saved_mode_fd = -1;
    return;
  }
  saved_mode = *mode;
  saved_mode_fd = fd;
}

}  // namespace borderwright::host
