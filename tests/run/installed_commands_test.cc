// Covers: src/run/command_line.cc, src/run/main.cc, src/run/border_command.cc,
//   src/run/view_command.cc, commands/borderwright-enable,
//   commands/borderwright-preview

// The commands as they are installed: each answers --version with its name
// and the project's version and --help with its usage, on the standard
// output with exit status 0, touching no file, whatever comes after.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run/installed_tree.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

// Tries the five commands with the four options, 20 runs in one installed tree. The caller and
// scratch directories are made once and not reset between runs, so a file left behind by one run
// fails the later ones too; the first context reported is the one to look at.
TEST(InstalledCommands, AnswerVersionAndHelpTouchingNothing) {
  const InstalledTree installed;
  const struct {
    const char* name;
    const char* usage;  // the first line of --help
  } commands[] = {
      {"borderwright",
       "Usage: borderwright [-C DIR] [--check] [--newer-message-ok]\n"},
      {"borderwright-enable", "Usage: borderwright-enable [--user] DIR\n"},
      {"borderwright-border", "Usage: borderwright-border DRAWING NAME.brd\n"},
      {"borderwright-preview",
       "Usage: borderwright-preview BORDER.brd [MESSAGE]\n"},
      {"borderwright-view", "Usage: borderwright-view [FILE...]\n"},
  };
  // The flag picks the check below: the whole output for a version, only its beginning for help.
  const struct {
    const char* option;
    bool version;
  } options[] = {
      {"--version", true}, {"-V", true}, {"--help", false}, {"-h", false}};
  const fs::path caller = installed.path() / "caller";
  const fs::path scratch = installed.path() / "tmp";
  fs::create_directories(caller);
  fs::create_directories(scratch);
  // A complete border (counts 1,1, a top line, the edges, a bottom line), so a command that went
  // on past the option would have a real file to work on.
  WriteBytes(caller / "box.brd", "1,1\r\n+\r\n|,|\r\n+\r\n");
  for (const auto& command : commands) {
    for (const auto& option : options) {
      const std::string context =
          std::string(command.name) + " " + option.option;
      const ProcessResult result = RunProcess(
          {.argv = {installed.command(command.name).string(), option.option,
                    "box.brd"},
           .directory = caller,
           .environment = {"TMPDIR=" + scratch.string(), "BORDERWRIGHT"}});
      EXPECT_EQ(result.exit_code, 0) << context << ": " << result.error_output;
      if (option.version) {
        // The macro is joined to the literals around it, so it must itself be a string literal.
        EXPECT_EQ(result.output,
                  std::string(command.name) + " " BORDERWRIGHT_VERSION "\n")
            << context;
      } else {
        // Each usage text ends in a line feed, so an option added to that first line fails here,
        // while later help lines may change freely.
        EXPECT_TRUE(result.output.starts_with(command.usage))
            << context << ": " << result.output;
      }
      EXPECT_EQ(result.error_output, "") << context;
      // The count below would miss a rewrite in place; comparing the bytes catches it.
      EXPECT_EQ(ReadBytes(caller / "box.brd"), "1,1\r\n+\r\n|,|\r\n+\r\n")
          << context;
      // The one entry expected is box.brd itself.
      EXPECT_EQ(std::distance(fs::directory_iterator(caller),
                              fs::directory_iterator()),
                1)
          << context << ": a file was made";
      EXPECT_TRUE(fs::is_empty(scratch)) << context << ": a file was made";
    }
  }
}

}  // namespace
}  // namespace borderwright::testing
