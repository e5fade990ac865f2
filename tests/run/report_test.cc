// Covers: src/run/report.cc, src/failure/messages.cc, src/run/terminate.cc,
//   src/textfile/channel_table.cc, src/host/lock.cc, src/run/start_up.cc,
//   src/host/signals.cc, src/host/file.cc

// The run-time error report: the failure address, the report line, and the
// end of a run after a run-time error and after an orderly run, in process
// and from the built program with its standard output redirected.

#include "run/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "console/text_console.h"
#include "failure/messages.h"
#include "host/lock.h"
#include "run/in_process_run.h"
#include "run/run_sequence.h"
#include "run/terminate.h"
#include "support/captured_output.h"
#include "support/directory_lock.h"
#include "support/held_run.h"
#include "support/process.h"
#include "support/process_state.h"
#include "support/program_run.h"
#include "support/report.h"
#include "support/temp_dir.h"
#include "textfile/channel_table.h"

namespace borderwright {
namespace {

using testing::CapturedOutput;
using testing::FindReport;
using testing::ReadBytes;
using testing::RunBorderwright;
using testing::ScopedTempDir;
using testing::WriteBytes;

const std::regex kAddressPattern("[0-9A-F]{4}:[0-9A-F]{4}");

std::source_location Here(
    std::source_location where = std::source_location::current()) {
  return where;
}

// Whether another holder could take the directory's lock now.
bool DirectoryLockIsFree() { return testing::DirectoryLockHolder(".").held(); }

std::set<std::string> FilesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class EndOfRunTest : public testing::InProcessRunTest {
 protected:
  // What the end of a run by `error` writes to a redirected standard output.
  std::string ReportOf(const RunError& error) {
    StartConsole(ConsoleFlags{});
    CapturedOutput output;
    EXPECT_EQ(ReportRunError(error, ConsoleFlags{}), error.number());
    return output.Text();
  }
};

TEST_F(EndOfRunTest, FailureAddressIsNineCharactersNamingFileAndLine) {
  const std::source_location first = Here();
  const std::source_location second = Here();
  const std::optional<testing::Report> report =
      FindReport(ReportOf(RunError(53, first)));
  const std::optional<testing::Report> other =
      FindReport(ReportOf(RunError(53, second)));
  ASSERT_TRUE(report.has_value() && other.has_value());
  const std::string& address = report->address;
  EXPECT_TRUE(std::regex_match(address, kAddressPattern)) << address;
  char offset[5];
  snprintf(offset, sizeof offset, "%04X", first.line());
  EXPECT_EQ(address.substr(5), offset);
  EXPECT_EQ(address.substr(0, 4), other->address.substr(0, 4));
  EXPECT_NE(address, other->address);
}

TEST(FailureAddressTest, SegmentIsFixedPerSourceFileWhereverTheBuildIs) {
  const std::string root = BORDERWRIGHT_SOURCE_DIR;
  const std::string file = "src/run/run_sequence.cc";
  const std::uint16_t segment = FailureSegment(root + file);
  EXPECT_EQ(FailureSegment(file), segment);
  EXPECT_EQ(FailureSegment("../" + file), segment)
      << "named from a build directory";
  EXPECT_EQ(FailureSegment("/elsewhere/checkout/" + file), segment)
      << "another checkout";

  // Every file of the program gets a segment of its own, so two call sites
  // in different files never share an address.
  std::map<std::uint16_t, std::string> owners;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root + "src")) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    auto [at, inserted] = owners.emplace(FailureSegment(path), path);
    EXPECT_TRUE(inserted) << path << " shares its segment with " << at->second;
  }
  EXPECT_GT(owners.size(), 10u);
}

TEST_F(EndOfRunTest, ReportLineHasTextModuleAndAddress) {
  const std::source_location where = Here();
  const std::string address = FailureAddress(where);
  struct Case {
    int number;
    std::string line;
  } cases[] = {
      {.number = 53,
       .line = "File not found in module TOLP     at address " + address},
      {.number = 5,
       .line =
           "Illegal function call in module TOLP     at address " + address},
      {.number = 76,
       .line = "Path not found in module TOLP     at address " + address},
      // Numbers without an entry of their own.
      {.number = 1,
       .line = "Unprintable error in module TOLP     at address " + address},
      {.number = 3,
       .line = "Unprintable error in module TOLP     at address " + address},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportOf(RunError(c.number, where)), "\r\n" + c.line + "\r\n")
        << c.number;
  }
}

TEST_F(EndOfRunTest, ReportClosesEverythingAndKeepsOldFilesWhole) {
  WriteBytes("auto.tmp", "old framed copy\r\n");
  ASSERT_EQ(host::LockWorkingDirectory(1000), 0);
  OpenChannel("kept.txt", 3, OpenMode::Output);
  WriteLine(3, "first line");
  OpenReplacingChannel("auto.tmp", 2, std::nullopt);
  WriteLine(2, "half a new framed copy");
  const std::source_location where = Here();

  CapturedOutput output;
  EXPECT_EQ(ReportRunError(RunError(error::kDiskFull, where), ConsoleFlags{}),
            error::kDiskFull);
  EXPECT_EQ(output.Text(), "\r\nDisk full in module TOLP     at address " +
                               FailureAddress(where) + "\r\n");
  EXPECT_EQ(ReadBytes("kept.txt"), "first line\r\n");
  EXPECT_EQ(ReadBytes("auto.tmp"), "old framed copy\r\n");
  EXPECT_EQ(FilesIn("."), (std::set<std::string>{".borderwright.lock",
                                                 "auto.tmp", "kept.txt"}));
  EXPECT_TRUE(DirectoryLockIsFree());
  testing::ExpectRunError(
      error::kBadFileNameOrNumber, [] { AtEnd(3); }, "channel 3 closed");
}

TEST_F(EndOfRunTest, TerminateWritesTheLastLinesAndNothingElse) {
  ASSERT_EQ(host::LockWorkingDirectory(1000), 0);
  OpenChannel("auto.msg", 1, OpenMode::Output);
  WriteLine(1, "Alice");
  WriteLine(1, "+---+");
  WriteBytes("auto.tmp", "Alice\r\n");
  OpenChannel("auto.tmp", 2, OpenMode::Input);

  CapturedOutput output;
  EXPECT_EQ(Terminate(), 0);
  EXPECT_EQ(output.Text(), "");
  EXPECT_EQ(ReadBytes("auto.msg"), "Alice\r\n+---+\r\n");
  EXPECT_TRUE(DirectoryLockIsFree());
  testing::ExpectRunError(
      error::kBadFileNameOrNumber, [] { AtEnd(2); }, "channel 2 closed");
}

// The built program, its standard output redirected to a file.
TEST(ReportProgramTest, RedirectedOutputIsExactlyTheReport) {
  ScopedTempDir dir;
  const testing::ProgramResult result = RunBorderwright(dir.path());
  EXPECT_EQ(result.exit_code, error::kFileNotFound);
  const std::regex report(
      "\r\nFile not found in module TOLP     at address "
      "[0-9A-F]{4}:[0-9A-F]{4}\r\n");
  EXPECT_TRUE(std::regex_match(result.output, report)) << result.output;
}

TEST(ReportProgramTest, DifferentCallSitesGiveDifferentAddresses) {
  // Each case fails in the run sequence itself, so each address has the
  // run sequence's segment and the line of its own call.
  struct Case {
    const char* name;
    std::string configuration;  // empty: no TOLP.CFG
    std::string report_start;
  } cases[] = {
      {.name = "no TOLP.CFG",
       .configuration = "",
       .report_start = "File not found"},
      {.name = "one line",
       .configuration = "msgs\r\n",
       .report_start = "Input past end of file"},
      {.name = "no auto.msg",
       .configuration = "msgs\r\nplain.brd\r\n",
       .report_start = "File not found"},
  };
  char segment[5];
  snprintf(segment, sizeof segment, "%04X",
           FailureSegment(BORDERWRIGHT_SOURCE_DIR "src/run/run_sequence.cc"));
  std::set<std::string> addresses;
  for (const Case& c : cases) {
    ScopedTempDir dir;
    if (!c.configuration.empty()) WriteBytes("TOLP.CFG", c.configuration);
    std::filesystem::create_directory("msgs");
    const testing::ProgramResult result = RunBorderwright(dir.path());
    EXPECT_EQ(result.exit_code, testing::ExitStatusFor(c.report_start))
        << c.name;
    const std::optional<testing::Report> report = FindReport(result.output);
    ASSERT_TRUE(report.has_value()) << c.name << ": " << result.output;
    EXPECT_EQ(report->text, c.report_start) << c.name;
    EXPECT_TRUE(report->ends_output) << c.name << ": " << result.output;
    ASSERT_EQ(report->address.size(), 9u) << c.name << ": " << report->address;
    EXPECT_EQ(report->address.substr(0, 4), segment) << c.name;
    EXPECT_TRUE(addresses.insert(report->address).second)
        << c.name << " " << report->address;
  }
}

// A directory whose message has changed since the framed copy was made.
void PrepareChangedMessage() {
  WriteBytes("TOLP.CFG", "msgs\r\nplain.brd\r\n");
  WriteBytes("plain.brd", "0,0\r\n[,]\r\n");
  WriteBytes("msgs/auto.msg", "New\r\n");
  WriteBytes("auto.tmp", "Old\r\n");
}

TEST(ProgramEndTest, OutputWithNoReaderLeftStillFramesAndReturnsZero) {
  // A message system that starts the run with its output on a pipe nobody
  // reads any more: what the run shows is lost, the run itself is not.
  ScopedTempDir dir;
  PrepareChangedMessage();
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  close(pipe_fds[0]);
  const testing::ProcessResult result =
      testing::RunProcess({.argv = {BORDERWRIGHT_BINARY},
                           .directory = dir.path(),
                           .output_fd = pipe_fds[1]});
  close(pipe_fds[1]);
  ASSERT_EQ(result.signal_number, 0) << "ended by a signal";
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(ReadBytes("msgs/auto.msg"), ReadBytes("auto.tmp"));
  EXPECT_EQ(FilesIn("."),
            (std::set<std::string>{".borderwright.lock", "TOLP.CFG", "auto.tmp",
                                   "msgs", "plain.brd"}));
}

TEST(ProgramEndTest, ClosedStandardStreamsAreNotTakenByTheRunsFiles) {
  // Started with all three streams closed (a careless cron line, say): had
  // a file of the run taken the number of the standard output, what the
  // run shows would have gone into it.
  ScopedTempDir dir;
  PrepareChangedMessage();
  const testing::ProgramResult result = testing::RunProgram(
      {"/bin/sh", "-c", "exec \"$@\" <&- >&- 2>&-", "sh", "/usr/bin/strace",
       "-o", "trace.out", "-e", "trace=openat", BORDERWRIGHT_BINARY},
      dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(ReadBytes("msgs/auto.msg"), ReadBytes("auto.tmp"));
  std::ifstream trace("trace.out");
  const std::regex opened_as_stream(R"re(openat\(.*"(.*)".*\) = ([012])$)re");
  int files_of_the_run = 0;
  for (std::string line; std::getline(trace, line);) {
    std::smatch match;
    if (line.find("auto.") != std::string::npos ||
        line.find("TOLP.CFG") != std::string::npos) {
      ++files_of_the_run;
    }
    // The dynamic loader of a sanitizer build opens its libraries before
    // the program's own code can run; only the run's own files count.
    if (std::regex_search(line, match, opened_as_stream) &&
        !match[1].str().starts_with("/")) {
      ADD_FAILURE() << "opened as a standard stream: " << line;
    }
  }
  EXPECT_GT(files_of_the_run, 0) << "the trace saw none of the run's files";
}

TEST(ProgramEndTest, ASignalIgnoredByWhoeverStartedTheRunStaysIgnored) {
  // As under nohup: a hang-up while the run has its new framed copy to
  // clean up after, and so its handlers in place, must not end it. The run
  // is held after the flush of that file.
  ScopedTempDir dir;
  PrepareChangedMessage();
  testing::HeldRun run({{.call = "fsync"}}, {BORDERWRIGHT_BINARY}, dir.path(),
                       SIGHUP);
  ASSERT_TRUE(run.WaitUntilHeld()) << run.Output();
  // What the run has shown is out before the framing, so a run that a
  // signal ends there has shown it too.
  EXPECT_NE(run.Output().find("Using plain.brd border file."),
            std::string::npos)
      << run.Output();
  const pid_t pid = run.held_pid();
  EXPECT_TRUE(testing::Catches(pid, SIGTERM)) << "no handlers in place";
  EXPECT_FALSE(testing::Catches(pid, SIGHUP));
  kill(pid, SIGHUP);
  run.Release();
  const testing::ProcessResult result = run.Finish();
  ASSERT_EQ(result.signal_number, 0) << "ended by a signal";
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(ReadBytes("msgs/auto.msg"), ReadBytes("auto.tmp"));
  EXPECT_EQ(FilesIn("."),
            (std::set<std::string>{".borderwright.lock", "TOLP.CFG", "auto.tmp",
                                   "msgs", "plain.brd"}));
}

}  // namespace
}  // namespace borderwright
