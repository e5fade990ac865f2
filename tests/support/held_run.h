#pragma once

// A program run under strace that stops at chosen system calls: strace
// sends it SIGSTOP as it enters each one, so it stands stopped once that
// call has returned (a call that would block is cut short, and made again
// once it goes on), before it does anything else, until the test lets it go
// on. Whatever the test does meanwhile happens at exactly that point of the
// run, however loaded the machine is.
//
//   HeldRun run({{.call = "fsync", .number = 2}}, {BORDERWRIGHT_BINARY}, dir);
//   ASSERT_TRUE(run.WaitUntilHeld());   // stopped after its second fsync
//   ... change what the run will look at next ...
//   run.Release();
//   ProcessResult result = run.Finish();

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/process_state.h"
#include "support/wait_for.h"

namespace borderwright::testing {

/// The `number`th call named `call` in the run, counted from 1 as strace's
/// when= counts.
struct Hold {
  std::string call = {};
  int number = 1;
};

class HeldRun {
 public:
  /// Starts `argv` under strace in `directory`, to be held at each of
  /// `holds` in turn; with `ignored_signal` ignored, as whoever started it
  /// may have arranged.
  HeldRun(const std::vector<Hold>& holds, const std::vector<std::string>& argv,
          const std::filesystem::path& directory, int ignored_signal = 0)
      : trace_path_(TracePath()),
        process_(Options(holds, argv, directory, ignored_signal)) {}
  ~HeldRun() { std::filesystem::remove(trace_path_); }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  /// Waits until the run stands stopped at its next hold: strace has seen
  /// it stop and the host shows it stopped. False when it ended first.
  bool WaitUntilHeld() {
    const int wanted = holds_reached_ + 1;
    WaitFor([&] { return Reached(wanted) || process_.Ended(); });
    if (!Reached(wanted)) return false;
    holds_reached_ = wanted;
    return true;
  }

  /// The call the run is held after, as strace wrote it.
  const std::string& held_call() const { return held_call_; }
  /// The process held there.
  pid_t held_pid() const { return held_pid_; }

  /// Lets the held run go on.
  void Release() {
    if (held_pid_ > 0) kill(held_pid_, SIGCONT);
  }

  /// Everything the run wrote to its standard output so far.
  std::string Output() const { return process_.Output(); }

  /// Waits for the run to end.
  ProcessResult Finish() { return process_.Wait(); }

 private:
  static std::string TracePath() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "borderwright-trace-XXXXXX")
            .string();
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
  }

  ProcessOptions Options(const std::vector<Hold>& holds,
                         const std::vector<std::string>& argv,
                         const std::filesystem::path& directory,
                         int ignored_signal) const {
    std::string traced;
    for (const Hold& hold : holds)
      traced += (traced.empty() ? "" : ",") + hold.call;
    ProcessOptions options{.argv = {"/usr/bin/strace", "-f", "-o", trace_path_,
                                    "-e", "trace=" + traced},
                           .directory = directory,
                           .ignored_signal = ignored_signal};
    for (const Hold& hold : holds) {
      options.argv.push_back("-e");
      options.argv.push_back("inject=" + hold.call + ":signal=SIGSTOP:when=" +
                             std::to_string(hold.number));
    }
    options.argv.insert(options.argv.end(), argv.begin(), argv.end());
    return options;
  }

  // Whether the trace tells of the `count`th stop and the stopped process
  // stands stopped; notes which process and after which call.
  bool Reached(int count) {
    static const std::regex stop_line(R"(^(\d+) +--- stopped by SIGSTOP ---)");
    static const std::regex call_line(R"(^\d+ +[a-z0-9_]+\()");
    std::ifstream trace(trace_path_);
    std::string last_call;
    int stops = 0;
    for (std::string line; std::getline(trace, line);) {
      std::smatch match;
      if (std::regex_search(line, call_line)) last_call = line;
      if (std::regex_search(line, match, stop_line) && ++stops == count) {
        const pid_t pid = std::stoi(match[1]);
        if (!Stopped(pid)) return false;
        held_pid_ = pid;
        held_call_ = last_call;
        return true;
      }
    }
    return false;
  }

  std::string trace_path_;
  Process process_;
  int holds_reached_ = 0;
  pid_t held_pid_ = -1;
  std::string held_call_;
};

}  // namespace borderwright::testing
