#pragma once

// Every process the tests start, started one way: a program (argv[0] a path,
// or a name looked up on the PATH) or a function of the test run in a copy
// of the test process; in a given working directory, with the standard input
// from a file, the standard output and the standard error kept (or the output
// on a descriptor or a terminal the test gives), the environment adjusted, and
// as another user when asked. Each child leads a process group of its own,
// so that a child that outlives its deadline is killed together with
// everything it started (a run under strace with strace itself).
//
//   ProcessResult result = RunProcess({.argv = {"/usr/bin/env"}, .directory =
//   dir});
//
//   Process run({.argv = {BORDERWRIGHT_BINARY}, .directory = dir});
//   ... watch run.pid() ...
//   ProcessResult result = run.Wait();

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "support/users.h"

namespace borderwright::testing {

/// How long a child may take before it counts as hung and is killed.
inline constexpr std::chrono::milliseconds kProcessDeadline =
    std::chrono::seconds(60);

struct ProcessResult {
  int exit_code = -1;       // -1 when it did not exit normally
  int signal_number = 0;    // the signal that ended it, if any
  bool timed_out = false;   // killed at its deadline
  std::string output = {};  // everything written to the kept standard output
  std::string error_output = {};  // everything written to the standard error
};

/// Holds back the children started behind it until Open, so that they all
/// start at the same moment.
class Gate {
 public:
  Gate() {
    if (pipe2(fds_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe failed";
  }
  ~Gate() {
    Open();
    if (fds_[0] >= 0) close(fds_[0]);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Open() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  /// In a child: waits until the gate is opened.
  void Pass() const {
    if (fds_[1] >= 0) close(fds_[1]);
    char byte;
    for (;;) {
      const ssize_t got = read(fds_[0], &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

struct ProcessOptions {
  /// The program and its arguments; argv[0] a path, or a name on the PATH.
  std::vector<std::string> argv = {};
  /// Run in the child instead of a program; what it returns is the exit
  /// code.
  std::function<int()> function = {};
  /// The working directory; empty: the test's own.
  std::filesystem::path directory = {};
  /// The file the standard input reads.
  std::string input = "/dev/null";
  /// Where the standard output goes; -1: kept for the result.
  int output_fd = -1;
  /// A terminal's path: the child starts a session of its own with it as
  /// the controlling terminal, the standard input and the standard output;
  /// its standard error is discarded.
  std::string terminal = {};
  std::optional<UserIds> user = {};
  /// "NAME=VALUE" sets a variable, "NAME" alone removes it.
  std::vector<std::string> environment = {};
  /// A signal the child ignores, as whoever started it may have arranged.
  int ignored_signal = 0;
  const Gate* gate = nullptr;
};

/// A child process, killed and waited for when the object goes, if it has
/// not ended before.
class Process {
 public:
  explicit Process(ProcessOptions options) : options_(std::move(options)) {
    Start();
  }
  ~Process() {
    if (pid_ > 0 && !Ended()) Kill();
    if (pidfd_ >= 0) close(pidfd_);
    if (output_fd_ >= 0) close(output_fd_);
    if (error_fd_ >= 0) close(error_fd_);
    if (start_report_fd_ >= 0) close(start_report_fd_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// The child's process id, -1 when it could not be made.
  pid_t pid() const { return pid_; }

  /// Whether the child has ended; never waits.
  bool Ended() {
    if (ended_ || pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

  /// Waits up to `limit` for the child to end; one still running then is
  /// killed with its process group, and the result says so.
  ProcessResult Wait(std::chrono::milliseconds limit = kProcessDeadline) {
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Ended()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        Kill();
        break;
      }
      // The process descriptor becomes readable when the child ends; where
      // the host has none, a short poll does.
      if (pidfd_ >= 0) {
        struct pollfd ended = {pidfd_, POLLIN, 0};
        poll(&ended, 1, static_cast<int>(left.count()));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (pid_ > 0 && !result.timed_out) {
      if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
      if (WIFSIGNALED(status_)) result.signal_number = WTERMSIG(status_);
    }
    result.output = Output();
    result.error_output = ReadAllAt(error_fd_);
    CheckStarted();
    return result;
  }

  /// What the child has written to its kept standard output so far.
  std::string Output() const { return ReadAllAt(output_fd_); }

  /// What the child has written to its standard error so far.
  std::string ErrorOutput() const { return ReadAllAt(error_fd_); }

 private:
  // The environment of the child: this process's, as the options change it.
  // A sanitizer's leak check cannot work in a traced process and ends it
  // with an error of its own, so a run under strace goes without it.
  std::vector<std::string> Environment() const {
    std::vector<std::string> changes = options_.environment;
    bool traced = false;
    for (const std::string& arg : options_.argv) {
      traced = traced || std::filesystem::path(arg).filename() == "strace";
    }
    if (traced) {
      const char* asan = getenv("ASAN_OPTIONS");
      changes.push_back(
          std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
          (asan != nullptr && *asan != '\0' ? ":" : "") + "detect_leaks=0");
    }
    std::vector<std::string> environment = {};
    for (char** entry = environ; *entry != nullptr; ++entry)
      environment.emplace_back(*entry);
    for (const std::string& change : changes) {
      const std::string name = change.substr(0, change.find('='));
      std::erase_if(environment, [&](const std::string& variable) {
        return variable.compare(0, name.size() + 1, name + "=") == 0;
      });
      if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    return environment;
  }

  // A file nobody else sees, for the child's standard output or error: a
  // pipe would have to be read while the child runs.
  static int OutputFile() {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path();
    int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::string pattern = (directory / "borderwright-output-XXXXXX").string();
      fd = mkostemp(pattern.data(), O_CLOEXEC);
      if (fd >= 0) unlink(pattern.c_str());
    }
    if (fd < 0) ADD_FAILURE() << "no file for the output: " << strerror(errno);
    return fd;
  }

  // Everything the child needs is made before the fork: the child only sets
  // itself up and executes, and tells through the start report what failed.
  void Start() {
    std::vector<std::string> environment = Environment();
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (std::string& arg : options_.argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (args.size() == 1 && !options_.function) {
      ADD_FAILURE() << "nothing to run";
      return;
    }
    const bool search_path = !options_.argv.empty() &&
                             options_.argv[0].find('/') == std::string::npos;
    if (options_.output_fd < 0) output_fd_ = OutputFile();
    if (options_.terminal.empty()) error_fd_ = OutputFile();
    int start_report[2];
    if (pipe2(start_report, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    const int output =
        options_.output_fd >= 0 ? options_.output_fd : output_fd_;
    pid_ = fork();
    if (pid_ == 0) {
      close(start_report[0]);
      RunChild(start_report[1], output, error_fd_, args, envp, search_path);
    }
    close(start_report[1]);
    start_report_fd_ = start_report[0];
    if (pid_ < 0) {
      ADD_FAILURE() << "fork failed: " << strerror(errno);
      return;
    }
    // Set from both sides, so that the group stands before either goes on.
    // A child with a terminal leads a session of its own instead.
    if (options_.terminal.empty()) setpgid(pid_, pid_);
#ifdef SYS_pidfd_open
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
#endif
  }

  // In the child: never returns.
  [[noreturn]] void RunChild(int start_report, int output, int error_output,
                             std::vector<char*>& args, std::vector<char*>& envp,
                             bool search_path) {
    auto fail = [&](const char* step) {
      const int error = errno;
      const char* text = strerror(error);
      if (write(start_report, step, strlen(step)) < 0 ||
          write(start_report, ": ", 2) < 0 ||
          write(start_report, text, strlen(text)) < 0) {
      }
      _exit(127);
    };
    if (options_.terminal.empty()) {
      setpgid(0, 0);
    } else if (setsid() < 0) {
      fail("setsid");
    }
    if (options_.gate != nullptr) options_.gate->Pass();
    if (options_.ignored_signal != 0) signal(options_.ignored_signal, SIG_IGN);
    if (!options_.directory.empty() && chdir(options_.directory.c_str()) != 0)
      fail("chdir");
    if (!options_.terminal.empty()) {
      const int terminal = open(options_.terminal.c_str(), O_RDWR);
      if (terminal < 0) fail("open the terminal");
      dup2(terminal, STDIN_FILENO);
      dup2(terminal, STDOUT_FILENO);
    } else {
      const int input = open(options_.input.c_str(), O_RDONLY);
      if (input < 0) fail("open the input");
      dup2(input, STDIN_FILENO);
      if (output >= 0) dup2(output, STDOUT_FILENO);
    }
    const int error =
        error_output >= 0 ? error_output : open("/dev/null", O_WRONLY);
    if (error < 0) fail("open /dev/null");
    dup2(error, STDERR_FILENO);
    if (options_.user) {
      const UserIds& user = *options_.user;
      if (setgroups(user.groups.size(), user.groups.data()) != 0)
        fail("setgroups");
      if (setgid(user.gid) != 0) fail("setgid");
      if (setuid(user.uid) != 0) fail("setuid");
    }
    if (options_.function) {
      close(start_report);
      _exit(options_.function());
    }
    if (search_path) {
      execvpe(args[0], args.data(), envp.data());
    } else {
      execve(args[0], args.data(), envp.data());
    }
    fail("exec");
    _exit(127);
  }

  void Kill() {
    if (pid_ <= 0) return;
    // The whole group: a program under strace leaves its tracee stopped,
    // and a shell its commands, when only the first is killed.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    ended_ = true;
  }

  // A child that could not set itself up says why before it ends.
  void CheckStarted() {
    if (start_report_fd_ < 0) return;
    char buffer[256];
    const ssize_t got = read(start_report_fd_, buffer, sizeof buffer);
    close(start_report_fd_);
    start_report_fd_ = -1;
    if (got > 0) {
      ADD_FAILURE() << "could not start "
                    << (options_.argv.empty() ? std::string("the function")
                                              : options_.argv[0])
                    << ": "
                    << std::string(buffer, static_cast<std::size_t>(got));
    }
  }

  ProcessOptions options_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;
  int start_report_fd_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

/// Starts a child and waits for it, for at most `limit`.
inline ProcessResult RunProcess(
    ProcessOptions options,
    std::chrono::milliseconds limit = kProcessDeadline) {
  Process process(std::move(options));
  return process.Wait(limit);
}

}  // namespace borderwright::testing
