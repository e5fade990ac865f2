// One run at a time in a working directory: runs started at the same moment
// on one changed message frame it exactly once, and a run that cannot get
// its turn gives up with a report instead of waiting for ever.

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/lock.h"
#include "run/in_process_run.h"
#include "run/message_fixture.h"
#include "run/report.h"
#include "run/run_sequence.h"
#include "support/captured_output.h"
#include "support/directory_lock.h"
#include "support/process.h"

namespace borderwright::testing {
namespace {

struct Crowd {
  int runs;
  int rounds;
};

TEST(Concurrency, RunsStartedTogetherFrameOnce) {
  for (const Crowd crowd :
       {Crowd{.runs = 2, .rounds = 8}, Crowd{.runs = 8, .rounds = 4}}) {
    MessageSetup setup(Lines({"first"}), kPlainBorder);
    for (int round = 1; round <= crowd.rounds; ++round) {
      const std::string context =
          std::to_string(crowd.runs) + " runs, round " + std::to_string(round);
      const std::string header = "Round " + std::to_string(round);
      WriteBytes(setup.message_path(), Lines({header, "hi"}));
      const std::string framed_once =
          Lines({header, "T", "| hi" + std::string(38, ' ') + "|", "B"});

      Gate gate;
      std::vector<std::unique_ptr<Process>> runs;
      for (int i = 0; i < crowd.runs; ++i) {
        runs.push_back(std::make_unique<Process>(
            ProcessOptions{.argv = {BORDERWRIGHT_BINARY},
                           .directory = setup.path(),
                           .gate = &gate}));
      }
      gate.Open();
      int framing_runs = 0;
      for (auto& run : runs) {
        ProgramResult result = run->Wait();
        EXPECT_FALSE(FindReport(result.output).has_value())
            << context << ": " << result.output;
        if (result.output.find("Using BORDER.TXT border file.") !=
            std::string::npos) {
          ++framing_runs;
        } else {
          EXPECT_NE(result.output.find("VoriZuvided has NOT Changed."),
                    std::string::npos)
              << context << ": " << result.output;
        }
      }
      EXPECT_EQ(framing_runs, 1) << context;
      EXPECT_EQ(setup.message(), framed_once) << context;
      EXPECT_EQ(setup.framed(), framed_once) << context;
      EXPECT_TRUE(setup.Strays().empty()) << context;
    }
  }
}

TEST(Concurrency, LockWaitsItsTimeThenGivesUp) {
  ScopedTempDir dir;
  DirectoryLockHolder holder(dir.path());
  ASSERT_TRUE(holder.held());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host::LockWorkingDirectory(300), EWOULDBLOCK);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(300));

  holder.Release();
  EXPECT_EQ(host::LockWorkingDirectory(300), 0);
  EXPECT_EQ(host::LockWorkingDirectory(300), 0) << "taken again while held";
  host::UnlockWorkingDirectory();
  host::UnlockWorkingDirectory();
  // Given back: another holder can have it straight away.
  EXPECT_TRUE(DirectoryLockHolder(dir.path()).held());
}

class ConcurrencyInProcess : public InProcessRunTest {};

// The run in this process, with a lock timeout a fraction of the program's,
// behind another run's hold on the directory.
TEST_F(ConcurrencyInProcess, RunBehindAHeldLockEndsWithPermissionDenied) {
  MessageSetup setup;
  DirectoryLockHolder holder(setup.path());
  ASSERT_TRUE(holder.held());
  CapturedOutput output;
  try {
    RunSequence({.time_of_day = 0, .lock_timeout_ms = 50});
    ADD_FAILURE() << "the run went ahead behind the held lock";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 70);
    EXPECT_EQ(setup.message(), ExampleMessage());
    EXPECT_EQ(setup.framed(), kOldFramedCopy);
    EXPECT_EQ(ReportRunError(error, ConsoleFlags{}), 70);
    // Nothing comes before the report: the lock is the run's first step.
    EXPECT_EQ(output.Text(), "\r\n" + std::string(MessageText(70)) +
                                 " in module TOLP     at address " +
                                 FailureAddress(error.where()) + "\r\n");
  }
  EXPECT_EQ(setup.message(), ExampleMessage());
  EXPECT_EQ(setup.framed(), kOldFramedCopy);
  holder.Release();
  const ProgramResult next = setup.Run();
  EXPECT_FALSE(FindReport(next.output).has_value()) << next.output;
  EXPECT_EQ(setup.message(), ExampleFramed());
}

}  // namespace
}  // namespace borderwright::testing
