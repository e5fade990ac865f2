// The command line: a lone --help or --version answers and touches nothing;
// every other argument is ignored and the run is the usual one.

#include "run/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace borderwright {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

struct Snapshot {
  std::map<std::string, std::string> bytes;
  std::map<std::string, fs::file_time_type> times;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot Take(const fs::path& dir) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_regular_file()) snapshot.bytes[name] = ReadBytes(entry.path());
    snapshot.times[name] = fs::last_write_time(entry.path());
  }
  return snapshot;
}

TEST(CommandLineTest, HelpAndVersionTouchNothingOtherArgumentsAreIgnored) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output = "";  // "" for a real run, which frames the message
  } cases[] = {
      {.arguments = {"--help"}, .output = std::string(kUsage)},
      {.arguments = {"--version"}, .output = "borderwright 1.0.0\n"},
      {.arguments = {"--help", "--version"}},
      {.arguments = {"-h"}},
      {.arguments = {"--HELP"}},
      {.arguments = {"help"}},
  };
  for (const Case& c : cases) {
    const std::string context = c.arguments[0] + " (" +
                                std::to_string(c.arguments.size()) +
                                " arguments)";
    ScopedTempDir dir;
    WriteBytes("TOLP.CFG", "msgs\r\nplain.brd\r\n");
    WriteBytes("plain.brd", "0,0\r\n|,|\r\n");
    WriteBytes("msgs/auto.msg", "Alice\r\nHello\r\n");
    WriteBytes("auto.tmp", "Old\r\n");
    // An hour old, so that any write shows in the times.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() -
                                            std::chrono::hours(1));
    }
    const Snapshot before = Take(dir.path());
    std::vector<std::string> argv = {BORDERWRIGHT_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const testing::ProgramResult result = testing::RunProgram(argv, dir.path());
    EXPECT_EQ(result.exit_code, 0) << context;
    if (!c.output.empty()) {
      EXPECT_EQ(result.output, c.output) << context;
      EXPECT_TRUE(Take(dir.path()) == before)
          << context << ": a file was touched";
    } else {
      EXPECT_NE(result.output.find("Using plain.brd border file."),
                std::string::npos)
          << context << ": " << result.output;
      EXPECT_EQ(ReadBytes("msgs/auto.msg"),
                "Alice\r\n| Hello" + std::string(35, ' ') + "|\r\n")
          << context;
    }
  }
}

}  // namespace
}  // namespace borderwright
