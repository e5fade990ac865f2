// Covers: src/host/lock.cc, src/run/run_sequence.cc, src/run/report.cc,
//   src/run/diagnostic.cc

// One run at a time in a working directory: runs started at the same moment
// on one changed message frame it exactly once, and a run that cannot get
// its turn gives up with a report instead of waiting for ever.

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/lock.h"
#include "host/refusal.h"
#include "run/diagnostic.h"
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

// The lock file is one no other user can hold: anything else in its place
// is refused at once, without waiting and without touching it.
TEST(Concurrency, OnlyALockFileOfTheOwnersIsTaken) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to plant files of another user";
  const std::optional<UserIds> nobody = NobodyWhenRoot();
  ASSERT_TRUE(nobody);
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void()> plant;
  } refused[] = {
      {"another user's file",
       [&] {
         WriteBytes(host::kLockFileName, "");
         ASSERT_EQ(chown(host::kLockFileName, nobody->uid, nobody->gid), 0);
       }},
      {"a link of root's own",
       [] {
         WriteBytes("elsewhere", "kept\r\n");
         fs::create_symlink("elsewhere", host::kLockFileName);
       }},
      {"a FIFO", [] { ASSERT_EQ(mkfifo(host::kLockFileName, 0600), 0); }},
      {"a second name of a file of root's",
       [] {
         WriteBytes("elsewhere", "kept\r\n");
         ASSERT_EQ(chmod("elsewhere", 0600), 0);
         fs::create_hard_link("elsewhere", host::kLockFileName);
       }},
      {"a directory", [] { fs::create_directory(host::kLockFileName); }},
  };
  for (const Case& c : refused) {
    ScopedTempDir dir;
    ASSERT_NO_FATAL_FAILURE(c.plant()) << c.name;
    struct stat before {};
    ASSERT_EQ(lstat(host::kLockFileName, &before), 0);
    EXPECT_EQ(host::LockWorkingDirectory(5000), host::kForeignLockFile)
        << c.name;
    host::UnlockWorkingDirectory();
    struct stat after {};
    ASSERT_EQ(lstat(host::kLockFileName, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    if (fs::exists("elsewhere")) {
      EXPECT_EQ(ReadBytes("elsewhere"), "kept\r\n") << c.name;
      struct stat target {};
      ASSERT_EQ(stat("elsewhere", &target), 0);
      EXPECT_EQ(target.st_uid, 0u) << c.name << ": given away";
    }
  }

  // In a directory of the message system's user, a run as root makes the
  // lock file for that user, who can take it in turn; and takes it when
  // that user made it.
  ScopedTempDir dir;
  ASSERT_EQ(chown(dir.path().c_str(), nobody->uid, nobody->gid), 0);
  ASSERT_EQ(host::LockWorkingDirectory(1000), 0);
  host::UnlockWorkingDirectory();
  struct stat made {};
  ASSERT_EQ(lstat(host::kLockFileName, &made), 0);
  EXPECT_TRUE(S_ISREG(made.st_mode));
  EXPECT_EQ(made.st_mode & 07777, 0600u);
  EXPECT_EQ(made.st_uid, nobody->uid);
  const ProcessResult owners_run =
      RunProcess({.function = [] { return host::LockWorkingDirectory(1000); },
                  .directory = dir.path(),
                  .user = nobody});
  EXPECT_EQ(owners_run.exit_code, 0) << "the owner's run refused its file";
  ASSERT_EQ(host::LockWorkingDirectory(1000), 0);
  host::UnlockWorkingDirectory();

  // One its owner made by hand, anyone may read: only its owner may open it
  // from now on, or anyone could hold runs up with it.
  ASSERT_EQ(chmod(host::kLockFileName, 0644), 0);
  ASSERT_EQ(host::LockWorkingDirectory(1000), 0);
  host::UnlockWorkingDirectory();
  ASSERT_EQ(lstat(host::kLockFileName, &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0600u);
}

class ConcurrencyInProcess : public InProcessRunTest {};

// The run in this process, with a lock timeout a fraction of the program's,
// behind another run's hold on the directory.
TEST_F(ConcurrencyInProcess, RunBehindAHeldLockEndsWithPermissionDenied) {
  MessageSetup setup;
  DirectoryLockHolder holder(setup.path());
  ASSERT_TRUE(holder.held());
  CapturedOutput output;
  RunRecord progress;
  try {
    RunSequence({.time_of_day = 0, .lock_timeout_ms = 50, .record = &progress});
    ADD_FAILURE() << "the run went ahead behind the held lock";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 70);
    // The diagnostic names the working directory, whose lock it was.
    EXPECT_EQ(
        DiagnosticLine(error, progress),
        "borderwright: " + std::filesystem::canonical(setup.path()).string() +
            ": busy: another run in this directory held its lock for "
            "50 milliseconds; see whether a run hangs (ps -C borderwright), "
            "else the next run tries again");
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
