#pragma once

// What the host shows of a running process in /proc, for tests that wait
// until another process has reached a given point: its state, the system
// call it stands in, its children, its program, and its signals.

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace borderwright::testing {

/// The state letter of /proc/PID/stat: 'R', 'S', 'T' stopped, 't' stopped
/// by its tracer (also a traced process stopped by a signal); 0 when the
/// process is gone.
inline char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name in parentheses may hold blanks and parentheses.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return 0;
  return line[name_end + 2];
}

/// Whether the process stands stopped by a signal, traced or not.
inline bool Stopped(pid_t pid) {
  const char state = StateOf(pid);
  return state == 'T' || state == 't';
}

/// The number of the system call the process stands in, with its first
/// argument; -1 when it stands in none or cannot be looked at.
inline long SystemCallOf(pid_t pid, long* first_argument = nullptr) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string argument;
  if (!(call >> number)) return -1;
  if (first_argument != nullptr && call >> argument) {
    *first_argument = std::stol(argument, nullptr, 16);
  }
  return number;
}

/// The children of the process's main thread.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream children("/proc/" + id + "/task/" + id + "/children");
  std::vector<pid_t> pids;
  for (pid_t child; children >> child;) pids.push_back(child);
  return pids;
}

/// The program the process runs; empty when it cannot be looked at.
inline std::filesystem::path ProgramOf(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe",
                                       error);
}

/// The child of `parent` that runs `program`, or 0.
inline pid_t ChildRunning(pid_t parent, const std::filesystem::path& program) {
  std::error_code error;
  const std::filesystem::path wanted =
      std::filesystem::canonical(program, error);
  for (pid_t child : ChildrenOf(parent)) {
    if (ProgramOf(child) == wanted) return child;
  }
  return 0;
}

namespace process_state_detail {

// Whether `signal_number` is in the mask of the /proc/PID/status line
// `field` ("SigPnd:", "SigCgt:", ...).
inline bool InSignalMask(pid_t pid, const std::string& field,
                         int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) {
      const unsigned long long mask =
          std::stoull(line.substr(field.size()), nullptr, 16);
      return (mask >> (signal_number - 1)) & 1;
    }
  }
  return false;
}

}  // namespace process_state_detail

/// Whether the process has a handler of its own for the signal.
inline bool Catches(pid_t pid, int signal_number) {
  return process_state_detail::InSignalMask(pid, "SigCgt:", signal_number);
}

/// Whether the signal waits to be delivered to the process, to its main
/// thread or to the whole process.
inline bool SignalPending(pid_t pid, int signal_number) {
  return process_state_detail::InSignalMask(pid, "SigPnd:", signal_number) ||
         process_state_detail::InSignalMask(pid, "ShdPnd:", signal_number);
}

}  // namespace borderwright::testing
