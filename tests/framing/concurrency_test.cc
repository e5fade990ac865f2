// One run at a time in a working directory: runs started at the same moment
// on one changed message frame it exactly once, and a run that cannot get
// its turn gives up with a report instead of waiting for ever.

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "failure/messages.h"
#include "framing/message_fixture.h"
#include "host/lock.h"

namespace borderwright::testing {
namespace {

// Sets real processes against each other over one working directory. The first test starts several
// copies of the program behind a Gate and lets them go together. The other two fork a LockHolder,
// which keeps an flock on the directory while host::LockWorkingDirectory or a whole run meets it;
// they then release it and try again, to show that only the lock stood in the way.
const std::string kPlainBorder = Lines({"1,1", "T", "|,|", "B"});

struct Crowd {
  int runs;
  int rounds;
};

TEST(Concurrency, RunsStartedTogetherFrameOnce) {
  for (const Crowd crowd : {Crowd{.runs = 2, .rounds = 8}, Crowd{.runs = 8, .rounds = 4}}) {
    MessageSetup setup(Lines({"first"}), kPlainBorder);
    for (int round = 1; round <= crowd.rounds; ++round) {
      const std::string context =
          std::to_string(crowd.runs) + " runs, round " + std::to_string(round);
      // The header has to differ from round to round: a run tells by the message's first line
      // whether there is anything to frame, and one setup serves all rounds.
      const std::string header = "Round " + std::to_string(round);
      WriteBytes(setup.message_path(), Lines({header, "hi"}));
      const std::string framed_once =
          Lines({header, "T", "| hi" + std::string(38, ' ') + "|", "B"});

      // Declared before the runs, which are given its address, so that it is destroyed after them.
      Gate gate;
      std::vector<std::unique_ptr<RunningProgram>> runs;
      for (int i = 0; i < crowd.runs; ++i) {
        runs.push_back(std::make_unique<RunningProgram>(
            std::vector<std::string>{BORDERWRIGHT_BINARY}, setup.path(), &gate));
      }
      gate.Open();
      int framing_runs = 0;
      for (auto& run : runs) {
        ProgramResult result = run->Finish();
        EXPECT_FALSE(HasAnyReport(result.output)) << context << ": " << result.output;
        if (result.output.find("Using BORDER.TXT border file.") != std::string::npos) {
          ++framing_runs;
        } else {
          EXPECT_NE(result.output.find("VoriZuvided has NOT Changed."), std::string::npos)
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

// A process that holds the working directory's lock until told to let go.
class LockHolder {
 public:
  // Returns once the child has reported over taken_ that it holds the lock, so a test can count on
  // the lock from the next statement on.
  explicit LockHolder(const std::filesystem::path& directory) {
    if (pipe(release_) != 0 || pipe(taken_) != 0) ADD_FAILURE() << "pipe failed";
    pid_ = fork();
    if (pid_ == 0) {
      // With its own copy of this write end open, the child would never see the end of file that
      // tells it to let go.
      close(release_[1]);
      close(taken_[0]);
      int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      char byte = 'x';
      if (write(taken_[1], &byte, 1) != 1) _exit(1);
      while (read(release_[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(release_[0]);
    close(taken_[1]);
    char byte;
    // If the child exits without the lock, the read gives 0 instead of blocking, because the
    // parent has closed its copy of the write end.
    EXPECT_EQ(read(taken_[0], &byte, 1), 1) << "the holder did not get the lock";
    close(taken_[0]);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Closing the pipe ends the child's read loop, and its exit drops the lock; waitpid makes sure
  // that has happened before this returns. A second call, such as the destructor's, finds pid_ at
  // -1 and does nothing.
  void Release() {
    if (pid_ <= 0) return;
    close(release_[1]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  int taken_[2] = {-1, -1};
};

TEST(Concurrency, LockWaitsItsTimeThenGivesUp) {
  ScopedTempDir dir;
  LockHolder holder(dir.path());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host::LockWorkingDirectory(300), EWOULDBLOCK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  holder.Release();
  EXPECT_EQ(host::LockWorkingDirectory(300), 0);
  EXPECT_EQ(host::LockWorkingDirectory(300), 0) << "taken again while held";
  // Two unlocks answer the two successful locks above.
  host::UnlockWorkingDirectory();
  host::UnlockWorkingDirectory();
  // Given back: another process can have it straight away.
  LockHolder next(dir.path());
}

TEST(Concurrency, RunBehindAHeldLockEndsWithPermissionDenied) {
  MessageSetup setup;
  LockHolder holder(setup.path());
  ProgramResult result = setup.Run();
  EXPECT_TRUE(HasReport(result.output, std::string(MessageText(70)))) << result.output;
  EXPECT_EQ(setup.message(), ExampleMessage());
  EXPECT_EQ(setup.framed(), kOldFramedCopy);
  holder.Release();
  EXPECT_FALSE(HasAnyReport(setup.Run().output));
  EXPECT_EQ(setup.message(), ExampleFramed());
}

}  // namespace
}  // namespace borderwright::testing
