// Covers: src/run/command_line.cc, src/run/main.cc

// The command line: -h/--help and -V/--version answer in any position and
// touch nothing, and so does --check, which --help beats; any other argument
// that starts with "-" is a usage error that touches nothing either; "--" ends
// the options, and arguments that do not start with "-" (a lone "-" among them)
// are ignored, the run being the usual one, except with --check: there the
// first of them is a usage error that points to -C.

#include "run/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace borderwright {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::SnapshotOf;
using testing::TreeSnapshot;
using testing::WriteBytes;

enum class Answer { kRun, kCheck, kUsage, kVersion, kUsageError, kStray };

TEST(CommandLineTest, OptionsAnswerOrRefuseAndTouchNothing) {
  struct Case {
    std::vector<std::string> arguments;
    Answer answer;
    std::string unknown = "";  // the argument a usage error names
  } cases[] = {
      {{"--help"}, Answer::kUsage},
      {{"-h"}, Answer::kUsage},
      {{"ignored", "--help"}, Answer::kUsage},
      {{"--version", "--help"}, Answer::kUsage},
      {{"--version"}, Answer::kVersion},
      {{"-V"}, Answer::kVersion},
      {{"ignored", "-V", "also ignored"}, Answer::kVersion},
      {{"--check"}, Answer::kCheck},
      {{"ignored", "--check", "-"}, Answer::kStray, "ignored"},
      {{"--check", "-"}, Answer::kStray, "-"},
      {{"--check", "--", "--help"}, Answer::kStray, "--help"},
      {{"--check", "--"}, Answer::kCheck},
      {{"--check", "--help"}, Answer::kUsage},
      {{"-C", "nosuch", "--version"}, Answer::kVersion},
      {{"--directory=nosuch", "--help"}, Answer::kUsage},
      {{"--check", "-n"}, Answer::kUsageError, "-n"},
      {{"--newer-message-ok"}, Answer::kRun},
      {{"--newer-message-ok", "--check"}, Answer::kCheck},
      {{"--newer-message-ok=yes"},
       Answer::kUsageError,
       "--newer-message-ok=yes"},
      // Options a newcomer guesses.
      {{"-x"}, Answer::kUsageError, "-x"},
      {{"--dry-run"}, Answer::kUsageError, "--dry-run"},
      {{"-n"}, Answer::kUsageError, "-n"},
      // A caller of the old program that passes something like -1.
      {{"-1"}, Answer::kUsageError, "-1"},
      {{"--HELP"}, Answer::kUsageError, "--HELP"},
      {{"-hV"}, Answer::kUsageError, "-hV"},
      {{"--help=all"}, Answer::kUsageError, "--help=all"},
      // The usage error comes before anything else.
      {{"--help", "-x"}, Answer::kUsageError, "-x"},
      {{"-x", "--version"}, Answer::kUsageError, "-x"},
      {{"help"}, Answer::kRun},
      {{"-"}, Answer::kRun},
      {{"--", "-x", "--help"}, Answer::kRun},
      {{"--", "--check"}, Answer::kRun},
      {{}, Answer::kRun},
  };
  for (const Case& c : cases) {
    std::string context = "arguments:";
    for (const std::string& argument : c.arguments) context += " " + argument;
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
    const TreeSnapshot before = SnapshotOf(dir.path());
    std::vector<std::string> argv = {BORDERWRIGHT_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const testing::ProgramResult result = testing::RunProgram(argv, dir.path());
    switch (c.answer) {
      case Answer::kUsage:
      case Answer::kVersion:
        EXPECT_EQ(result.exit_code, 0) << context;
        EXPECT_EQ(result.output, c.answer == Answer::kUsage
                                     ? std::string(kUsage)
                                     : "borderwright 1.0.0\n")
            << context;
        EXPECT_EQ(result.error_output, "") << context;
        break;
      case Answer::kCheck:
        EXPECT_EQ(result.exit_code, 0) << context;
        EXPECT_TRUE(result.output.starts_with("message directory: "))
            << context << ": " << result.output;
        EXPECT_EQ(result.error_output, "") << context;
        break;
      case Answer::kUsageError:
      case Answer::kStray:
        EXPECT_EQ(result.exit_code, 2) << context;
        EXPECT_EQ(result.output, "") << context;
        // The first unknown option, or the first stray argument of a
        // check, then the usage.
        EXPECT_EQ(
            result.error_output,
            "borderwright: " +
                (c.answer == Answer::kStray
                     ? "--check takes no argument, but was given " + c.unknown +
                           "; to check the set-up in another "
                           "directory, name it with -C DIR"
                     : "unknown option " + c.unknown) +
                "\n" + std::string(kUsage))
            << context;
        break;
      case Answer::kRun:
        EXPECT_EQ(result.exit_code, 0) << context;
        EXPECT_NE(result.output.find("Using plain.brd border file."),
                  std::string::npos)
            << context << ": " << result.output;
        EXPECT_EQ(ReadBytes("msgs/auto.msg"),
                  "Alice\r\n| Hello" + std::string(35, ' ') + "|\r\n")
            << context;
        EXPECT_EQ(result.error_output, "") << context;
        continue;
    }
    EXPECT_TRUE(SnapshotOf(dir.path()) == before)
        << context << ": a file was touched";
  }
}

TEST(CommandLineTest, UnknownOptionIsShownAsPrintableText) {
  ScopedTempDir dir;
  const testing::ProgramResult result = testing::RunProgram(
      {BORDERWRIGHT_BINARY, "--\x1b[2Jx\xff\r"}, dir.path());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(result.error_output.starts_with(
      "borderwright: unknown option --\\x1B[2Jx\\xFF\\x0D\nUsage: "))
      << result.error_output;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace borderwright
