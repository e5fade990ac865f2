#pragma once

// Runs a built program of the project as a user would: in a given working
// directory, with no arguments, the standard input from a file (default
// /dev/null) and the standard output captured.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace borderwright::testing {

struct ProgramResult {
  int exit_code = -1;      // -1 when it did not exit normally
  int signal_number = 0;   // the signal that ended it, if any
  std::string output;      // everything written to the standard output
};

/// Runs `argv` (argv[0] a path) in `directory` with the standard input from
/// `input_path` and the standard error to /dev/null; waits for it.
inline ProgramResult RunProgram(const std::vector<std::string>& argv,
                                const std::filesystem::path& directory,
                                const std::string& input_path = "/dev/null") {
  ProgramResult result;
  // Leak checking cannot work in a traced process and ends it with an error
  // of its own, so a sanitizer build leaves it out of runs under strace.
  // Made before the fork: the child only executes.
  bool traced = false;
  for (const std::string& arg : argv) traced = traced || arg.ends_with("/strace");
  constexpr std::string_view kAsanOptions = "ASAN_OPTIONS=";
  std::vector<std::string> environment;
  std::string asan_options;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    if (variable.starts_with(kAsanOptions)) {
      asan_options = variable;
    } else {
      environment.emplace_back(variable);
    }
  }
  if (traced) {
    asan_options = asan_options.empty() ? std::string(kAsanOptions) + "detect_leaks=0"
                                        : asan_options + ":detect_leaks=0";
  }
  if (!asan_options.empty()) environment.push_back(asan_options);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    int input = open(input_path.c_str(), O_RDONLY);
    int error = open("/dev/null", O_WRONLY);
    if (input < 0 || error < 0) _exit(126);
    dup2(input, STDIN_FILENO);
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(error, STDERR_FILENO);
    close(pipe_fds[0]);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal_number = WTERMSIG(status);
  return result;
}

/// Runs the borderwright program in `directory`.
inline ProgramResult RunBorderwright(const std::filesystem::path& directory,
                                     const std::string& input_path = "/dev/null") {
  return RunProgram({BORDERWRIGHT_BINARY}, directory, input_path);
}

}  // namespace borderwright::testing
