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

// The signals whose default is to end the process and that a handler may
// catch: the named ones and every real-time signal. SIGKILL and SIGSTOP
// cannot be caught; SIGPIPE and SIGXFSZ are ignored instead; SIGSEGV,
// SIGBUS, SIGFPE and SIGILL are crashes, after which nothing more is done.
constexpr std::array<int, 16> kNamedTerminatingSignals = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,   SIGUSR1,  SIGUSR2, SIGVTALRM,
    SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT, SIGSYS,   SIGTRAP, SIGABRT};

template <typename Action>
void ForEachTerminatingSignal(Action action) {
  for (int signal_number : kNamedTerminatingSignals) action(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    action(signal_number);
  }
}

sigset_t TerminatingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  ForEachTerminatingSignal([&](int signal_number) { sigaddset(&set, signal_number); });
  return set;
}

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

TerminationSignalsHeld::TerminationSignalsHeld() {
  const sigset_t set = TerminatingSignalSet();
  sigprocmask(SIG_BLOCK, &set, &old_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void InstallTerminationCleanup() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  action.sa_mask = TerminatingSignalSet();
  ForEachTerminatingSignal([&](int signal_number) {
    // A signal that whoever started the run chose to ignore (nohup, a
    // background job of a script) stays ignored: the run must not end by it.
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      return;
    }
    sigaction(signal_number, &action, nullptr);
  });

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
  TerminationSignalsHeld held;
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
  TerminationSignalsHeld held;
  cleanup_files[slot].in_use = 0;
}

void SetTerminalRestoreBytes(std::string_view bytes) {
  TerminationSignalsHeld held;
  std::size_t length = std::min(bytes.size(), kMaxRestoreBytes);
  std::copy(bytes.begin(), bytes.begin() + length, restore_bytes);
  restore_length = static_cast<sig_atomic_t>(length);
}

void SetTerminalModeToRestore(int fd, const struct termios* mode) {
  TerminationSignalsHeld held;
  if (mode == nullptr) {
    saved_mode_fd = -1;
    return;
  }
  saved_mode = *mode;
  saved_mode_fd = fd;
}

}  // namespace borderwright::host
