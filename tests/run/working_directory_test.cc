// Covers: src/host/working_directory.cc, src/host/name_walk.cc,
//   src/host/lock.cc

// The working directory of a run, as strace sees the run use it: opened and
// named once, however many of the run's files are found from it (the lock
// file, TOLP.CFG, the framed copy, the border file and the write-back of
// the framed copy), in a run that frames and in one that finds the message
// unchanged.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "run/message_fixture.h"
#include "support/report.h"

namespace borderwright::testing {
namespace {

struct WorkingDirectoryUse {
  int opens = 0;  // of "." from wherever the process stands
  int namings = 0;
};

WorkingDirectoryUse UseOfWorkingDirectory(const MessageSetup& setup) {
  const std::string trace =
      (setup.path().parent_path() /
       ("borderwright-cwd-trace-" + std::to_string(getpid())))
          .string();
  const ProgramResult run =
      RunProgram({"/usr/bin/strace", "-f", "-o", trace, "-e",
                  "trace=open,openat,getcwd", BORDERWRIGHT_BINARY},
                 setup.path());
  EXPECT_FALSE(FindReport(run.output).has_value()) << run.output;
  WorkingDirectoryUse use;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find("openat(AT_FDCWD, \".\",") != std::string::npos ||
        line.find("open(\".\",") != std::string::npos) {
      ++use.opens;
    }
    if (line.find("getcwd(") != std::string::npos) ++use.namings;
  }
  std::filesystem::remove(trace);
  return use;
}

TEST(WorkingDirectory, ARunOpensAndNamesItOnce) {
  MessageSetup setup;
  const WorkingDirectoryUse framing = UseOfWorkingDirectory(setup);
  EXPECT_EQ(setup.message(), ExampleFramed());
  EXPECT_EQ(framing.opens, 1) << "a run that frames";
  EXPECT_EQ(framing.namings, 1) << "a run that frames";

  const WorkingDirectoryUse unchanged = UseOfWorkingDirectory(setup);
  EXPECT_EQ(setup.message(), ExampleFramed());
  EXPECT_EQ(unchanged.opens, 1) << "a run that finds the message unchanged";
  EXPECT_EQ(unchanged.namings, 1) << "a run that finds the message unchanged";
}

}  // namespace
}  // namespace borderwright::testing
