#pragma once

// A working directory set up for a framing run of the built program: the
// configuration naming the message directory `msgs` and a border file, the
// message file, the framed copy of the last run and the border file, all as
// real files in a scratch directory; and what the tests check afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/program_run.h"
#include "support/report.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace borderwright::testing {

/// Each text followed by CR LF, as the program writes lines.
inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

/// The border of the worked example: counts 2 and 1, vertical bars as edges.
inline std::string ExampleBorder() {
  return Lines({"2,1", "+" + std::string(41, '-') + "+",
                "|" + std::string(41, ' ') + "|", "|,|",
                "+" + std::string(41, '-') + "+"});
}

inline std::string ExampleMessage() {
  return Lines({"Alice", "Hello everybody", "",
                "See you at the meeting on Friday evening."});
}

/// The framed copy the worked example must give.
inline std::string ExampleFramed() {
  return Lines({"Alice", "+" + std::string(41, '-') + "+",
                "|" + std::string(41, ' ') + "|",
                "| Hello everybody" + std::string(25, ' ') + "|",
                "|" + std::string(41, ' ') + "|",
                "| See you at the meeting on Friday evening. |",
                "+" + std::string(41, '-') + "+"});
}

/// A border of one top line T, one bottom line B and bars as edges, so that
/// an expected copy shows only what its case is about.
inline const std::string kPlainBorder = Lines({"1,1", "T", "|,|", "B"});

inline constexpr const char* kOldFramedCopy = "an older message, framed\r\n";

/// The files of one run's working directory, inside a fresh scratch
/// directory that the test has entered.
class MessageSetup {
 public:
  explicit MessageSetup(const std::string& message = ExampleMessage(),
                        const std::string& border = ExampleBorder(),
                        const std::string& border_name = "BORDER.TXT") {
    WriteBytes(dir_.path() / "TOLP.CFG", Lines({"msgs", border_name}));
    WriteBytes(message_path(), message);
    WriteBytes(framed_path(), kOldFramedCopy);
    WriteBytes(dir_.path() / "BORDER.TXT", border);
  }

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path message_path() const { return dir_.path() / "msgs" / "auto.msg"; }
  std::filesystem::path framed_path() const { return dir_.path() / "auto.tmp"; }
  std::string message() const { return ReadBytes(message_path()); }
  std::string framed() const { return ReadBytes(framed_path()); }

  ProgramResult Run() const { return RunBorderwright(dir_.path()); }

  /// New files of a replacement left behind, in either directory.
  std::vector<std::string> Strays() const {
    std::vector<std::string> strays;
    for (const auto& directory : {dir_.path(), dir_.path() / "msgs"}) {
      for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(".borderwright-", 0) == 0) strays.push_back(entry.path().string());
      }
    }
    return strays;
  }

 private:
  ScopedTempDir dir_;
};

/// A program started in the background, its standard output collected in a
/// file beside nothing the program looks at.
class RunningProgram {
 public:
  /// Starts `argv` in `directory`, behind `gate` when one is given.
  RunningProgram(const std::vector<std::string>& argv,
                 const std::filesystem::path& directory, const Gate* gate = nullptr) {
    char pattern[] = "/tmp/borderwright-output-XXXXXX";
    output_fd_ = mkstemp(pattern);
    unlink(pattern);
    pid_ = fork();
    if (pid_ == 0) {
      if (gate != nullptr) gate->Pass();
      if (chdir(directory.c_str()) != 0) _exit(126);
      int input = open("/dev/null", O_RDONLY);
      int error = open("/dev/null", O_WRONLY);
      dup2(input, STDIN_FILENO);
      dup2(output_fd_, STDOUT_FILENO);
      dup2(error, STDERR_FILENO);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~RunningProgram() {
    if (pid_ > 0) Finish();
    if (output_fd_ >= 0) close(output_fd_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  /// The process started (for a run under strace, strace itself).
  pid_t pid() const { return pid_; }

  /// Waits for the program and returns how it ended and what it wrote.
  ProgramResult Finish() {
    ProgramResult result;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal_number = WTERMSIG(status);
    char buffer[4096];
    ssize_t got;
    off_t offset = 0;
    while ((got = pread(output_fd_, buffer, sizeof buffer, offset)) > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
    return result;
  }

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
};

}  // namespace borderwright::testing
