#include "host/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace borderwright::host {

namespace {

constexpr int kMaxCleanupFiles = 8;
constexpr std::size_t kMaxEntry = 255;
constexpr std::size_t kMaxRestoreBytes = 256;

// A new file, by the directory it stands in and its entry there.
struct CleanupFile {
  volatile sig_atomic_t in_use = 0;
  int directory = -1;
  char entry[kMaxEntry + 1] = {};
};

std::array<CleanupFile, kMaxCleanupFiles> cleanup_files;
char restore_bytes[kMaxRestoreBytes];
volatile sig_atomic_t restore_length = 0;
char resume_bytes[kMaxRestoreBytes];
volatile sig_atomic_t resume_length = 0;
struct termios saved_mode;
struct termios run_mode;
volatile sig_atomic_t saved_mode_fd = -1;
volatile sig_atomic_t run_mode_set = 0;
// Set while a stop has given the terminal back and the run has not set it
// again: so that a second stop does not give back what the shell now has.
volatile sig_atomic_t given_back = 0;
// Whether InstallTerminationCleanup has asked for the handlers, and whether
// they are in place: they come with the first thing they would have to undo.
bool handlers_wanted = false;
bool handlers_installed = false;

// The stops of job control: Ctrl-Z, and a run in the background that reads
// from the terminal or changes its mode (or writes to it, with tostop).
constexpr std::array<int, 3> kStopSignals = {SIGTSTP, SIGTTIN, SIGTTOU};

// The signals whose default is to end the process and that a handler may
// catch: the named ones and every real-time signal. SIGKILL and SIGSTOP
// cannot be caught; SIGPIPE and SIGXFSZ are ignored instead; SIGSEGV,
// SIGBUS, SIGFPE and SIGILL are crashes, after which nothing more is done.
constexpr std::array<int, 16> kNamedTerminatingSignals = {
    SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGALRM,   SIGUSR1, SIGUSR2, SIGVTALRM,
    SIGPROF, SIGXCPU, SIGIO,  SIGPWR,  SIGSTKFLT, SIGSYS,  SIGTRAP, SIGABRT};

template <typename Action>
void ForEachTerminatingSignal(Action action) {
  for (int signal_number : kNamedTerminatingSignals) action(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX;
       ++signal_number) {
    action(signal_number);
  }
}

sigset_t TerminatingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  ForEachTerminatingSignal(
      [&](int signal_number) { sigaddset(&set, signal_number); });
  return set;
}

// The terminating signals and the stops; with SIGCONT too when `with_continue`.
sigset_t HandledSignalSet(bool with_continue) {
  sigset_t set = TerminatingSignalSet();
  for (int signal_number : kStopSignals) sigaddset(&set, signal_number);
  if (with_continue) sigaddset(&set, SIGCONT);
  return set;
}

void WriteOut(const char* bytes, sig_atomic_t length) {
  if (length <= 0) return;
  ssize_t ignored =
      write(STDOUT_FILENO, bytes, static_cast<std::size_t>(length));
  (void)ignored;
}

// The terminal as the shell expects it: cursor shown, pen and scroll region
// reset, the mode as it was before the run changed it.
void GiveTerminalBack() {
  WriteOut(restore_bytes, restore_length);
  if (saved_mode_fd >= 0) tcsetattr(saved_mode_fd, TCSANOW, &saved_mode);
}

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// The terminal as the run had set it, once the run is in the foreground
// again; a run going on in the background leaves it to the shell.
void SetTerminalAgain() {
  bool set = false;
  const int fd = saved_mode_fd;
  if (fd >= 0 && run_mode_set && InForeground(fd)) {
    tcsetattr(fd, TCSANOW, &run_mode);
    set = true;
  }
  if (restore_length > 0 && InForeground(STDOUT_FILENO)) {
    WriteOut(resume_bytes, resume_length);
    set = true;
  }
  if (set) given_back = 0;
}

void OnTerminationSignal(int signal_number) {
  for (auto& file : cleanup_files) {
    if (file.in_use) unlinkat(file.directory, file.entry, 0);
  }
  GiveTerminalBack();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Filled in once at installation; the stop handler installs itself again
// from it after each stop.
struct sigaction stop_action;

void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  if (!given_back) {
    GiveTerminalBack();
    given_back = 1;
  }
  // The stop itself is the signal's own, so that the kernel still drops it
  // for a process group that no shell would continue. Held while this
  // handler runs, it takes effect as soon as it is let through.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  // Going on: SIGCONT's handler has set the terminal again by now, unless
  // the stop was dropped or the run goes on in the background.
  sigaction(signal_number, &stop_action, nullptr);
  if (given_back) SetTerminalAgain();
  errno = saved_errno;
}

// Also after a stop that nothing could catch (SIGSTOP), when the shell has
// put its own terminal mode back meanwhile.
void OnContinue(int) {
  const int saved_errno = errno;
  SetTerminalAgain();
  errno = saved_errno;
}

// Puts the handlers in place. REQUIRES: the handled signals are held, so
// that none of them is handled before the handlers are all set, and one
// that was ignored and came in meanwhile is dropped when it is ignored again.
void InstallHandlers() {
  // A signal that whoever started the run chose to ignore (nohup, a
  // background job of a script) stays ignored: the run must not end, or
  // stop, by it. The handler is set and the previous action looked at in
  // one call; an ignored one is put back at once.
  auto install = [](int signal_number, const struct sigaction& action) {
    struct sigaction previous;
    if (sigaction(signal_number, &action, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      sigaction(signal_number, &previous, nullptr);
    }
  };
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  action.sa_mask = HandledSignalSet(true);
  ForEachTerminatingSignal(
      [&](int signal_number) { install(signal_number, action); });
  memset(&stop_action, 0, sizeof stop_action);
  stop_action.sa_handler = OnStopSignal;
  // SIGCONT stays open, so that its handler runs as soon as the stop ends;
  // a terminating signal sent meanwhile waits until the terminal is set.
  stop_action.sa_mask = HandledSignalSet(false);
  // A read of the key, or a change of the terminal mode, that the stop
  // interrupted goes on afterwards.
  stop_action.sa_flags = SA_RESTART;
  for (int signal_number : kStopSignals) install(signal_number, stop_action);
  struct sigaction resume;
  memset(&resume, 0, sizeof resume);
  resume.sa_handler = OnContinue;
  resume.sa_mask = HandledSignalSet(true);
  resume.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &resume, nullptr);
}

// Called, with the handled signals held, before anything is put where a
// handler would undo it: a run that never has anything to undo (a
// redirected run that finds its message unchanged) spends no call on the
// fifty-odd handlers, and one that has gets them before the first thing
// exists.
void NeedHandlers() {
  if (handlers_wanted && !handlers_installed) {
    InstallHandlers();
    handlers_installed = true;
  }
}

}  // namespace

TerminationSignalsHeld::TerminationSignalsHeld() {
  const sigset_t set = HandledSignalSet(true);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  sigprocmask(SIG_SETMASK, &old_, nullptr);
}

void InstallTerminationCleanup() {
  handlers_wanted = true;
  // A standard output that nobody reads any more fails its writes like any
  // other output that cannot be written, instead of ending the run midway
  // with a new file left beside the old one.
  signal(SIGPIPE, SIG_IGN);
  // Likewise a file that meets the size limit of the process: its write
  // fails with EFBIG, a full disk to the run, instead of the host ending
  // the run there.
  signal(SIGXFSZ, SIG_IGN);
}

int RegisterCleanupFile(int directory, std::string_view entry) {
  if (entry.size() > kMaxEntry) return -1;
  TerminationSignalsHeld held;
  NeedHandlers();
  for (int slot = 0; slot < kMaxCleanupFiles; ++slot) {
    CleanupFile& file = cleanup_files[slot];
    if (file.in_use) continue;
    file.directory = directory;
    std::copy(entry.begin(), entry.end(), file.entry);
    file.entry[entry.size()] = '\0';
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

void SetTerminalRestoreBytes(std::string_view bytes, std::string_view resume) {
  TerminationSignalsHeld held;
  if (!bytes.empty() || !resume.empty()) NeedHandlers();
  std::size_t length = std::min(bytes.size(), kMaxRestoreBytes);
  std::copy(bytes.begin(), bytes.begin() + length, restore_bytes);
  restore_length = static_cast<sig_atomic_t>(length);
  length = std::min(resume.size(), kMaxRestoreBytes);
  std::copy(resume.begin(), resume.begin() + length, resume_bytes);
  resume_length = static_cast<sig_atomic_t>(length);
  // The run draws again: what it set is its own once more.
  given_back = 0;
}

void SetTerminalModeToRestore(int fd, const struct termios& mode,
                              const struct termios& in_force) {
  TerminationSignalsHeld held;
  NeedHandlers();
  saved_mode = mode;
  saved_mode_fd = fd;
  run_mode = in_force;
  run_mode_set = 1;
}

void ForgetTerminalModeToRestore() {
  TerminationSignalsHeld held;
  run_mode_set = 0;
  saved_mode_fd = -1;
}

}  // namespace borderwright::host
