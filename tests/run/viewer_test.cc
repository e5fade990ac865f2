// Covers: src/run/view_command.cc, src/console/glyphs.cc,
//   src/host/named_file.cc, src/run/helper_output.cc

// borderwright-view: code page 437 text shown in UTF-8, each file in turn, an
// unreadable one named and skipped, and its exit statuses; as built, and
// installed alone in a bin/ of its own, needing no file beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kViewer = BORDERWRIGHT_VIEW_BINARY;

struct ViewResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Runs the viewer at `viewer` with `args` in `directory`, the standard
/// input from `input`.
ViewResult RunViewer(const fs::path& viewer,
                     const std::vector<std::string>& args,
                     const fs::path& directory,
                     const std::string& input = "/dev/null") {
  const fs::path err_path = directory / "stderr.txt";
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "e=$1; shift; exec \"$@\" 2>\"$e\"",
                                   "sh",
                                   err_path.string(),
                                   viewer.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProgramResult result = RunProgram(argv, directory, input);
  ViewResult view{result.exit_code, result.output, ReadBytes(err_path)};
  fs::remove(err_path);
  return view;
}

struct ViewCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err = "";  // a part of the standard error; none when empty
};

TEST(Viewer, ShowsEachFileInTurnAndSaysWhatItCouldNotRead) {
  ScopedTempDir dir;
  // A double-line corner, a smiley (byte 1) and a blank (byte 255), with a
  // CR LF line end; a CR elsewhere stays a glyph.
  WriteBytes(dir.path() / "framed.msg", "\xC9\xCD\x01\xFF\r\n\xBA\r\xBA\r\n");
  WriteBytes(dir.path() / "plain.msg", "Hello\r\n");
  WriteBytes(dir.path() / "-dash.msg", "Dash\r\n");
  WriteBytes(dir.path() / "returns.msg", "\rA\r\r\nB\r");
  fs::create_directory(dir.path() / "folder");
  const std::string framed = "╔═☺ \n║♪║\n";
  const ViewCase cases[] = {
      {.name = "two files, one after the other",
       .args = {"framed.msg", "plain.msg"},
       .exit_code = 0,
       .out = framed + "Hello\n"},
      {.name = "the standard input, by -",
       .args = {"plain.msg", "-"},
       .exit_code = 0,
       .out = "Hello\n" + framed},
      {.name = "a missing file is named and the others still shown",
       .args = {"plain.msg", "missing.msg", "framed.msg"},
       .exit_code = 1,
       .out = "Hello\n" + framed,
       .err = "borderwright-view: missing.msg: No such file or directory\n"},
      {.name = "a directory",
       .args = {"folder"},
       .exit_code = 1,
       .out = "",
       .err = "borderwright-view: folder: Is a directory\n"},
      {.name = "after --, a file that starts with a dash",
       .args = {"--", "-dash.msg"},
       .exit_code = 0,
       .out = "Dash\n"},
      {.name = "an unknown option shows nothing",
       .args = {"-x", "plain.msg"},
       .exit_code = 2,
       .out = "",
       .err = "borderwright-view: unknown option -x\nUsage: borderwright-view "
              "[FILE...]"},
      {.name = "an option after a file",
       .args = {"plain.msg", "--help"},
       .exit_code = 2,
       .out = "",
       .err = "borderwright-view: unknown option --help\n"},
      // A CR at the end of the file, and one before another CR, have no
      // line feed after them: each shows as its glyph.
      {.name = "carriage returns that end no line",
       .args = {"returns.msg"},
       .exit_code = 0,
       .out = "♪A♪\nB♪"},
      {.name = "--version",
       .args = {"--version"},
       .exit_code = 0,
       .out = "borderwright-view 1.0.0\n"},
      {.name = "--help",
       .args = {"--help"},
       .exit_code = 0,
       .out = "Usage: borderwright-view [FILE...]\n"},
      {.name = "--version",
       .args = {"--version"},
       .exit_code = 0,
       .out = "borderwright-view " BORDERWRIGHT_VERSION "\n"},
      {.name = "-V shows no file",
       .args = {"-V", "plain.msg"},
       .exit_code = 0,
       .out = "borderwright-view " BORDERWRIGHT_VERSION "\n"},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ViewResult result = RunViewer(kViewer, c.args, dir.path(),
                                        (dir.path() / "framed.msg").string());
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    if (c.name == std::string("--help")) {
      EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    } else {
      EXPECT_EQ(result.out, c.out);
    }
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
  }
}

// Installed, the viewer is bin/borderwright-view alone: its glyphs are its
// own, and it goes by its name.
TEST(Viewer, NeedsNothingBesideItWhenInstalled) {
  ScopedTempDir dir;
  const fs::path prefix = dir.path() / "usr";
  fs::create_directories(prefix / "bin");
  fs::copy_file(kViewer, prefix / "bin/borderwright-view");
  WriteBytes(dir.path() / "box.msg", "\xDA\xC4\xBF\r\n");

  ViewResult result =
      RunViewer("usr/bin/borderwright-view", {"box.msg"}, dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "┌─┐\n");
  result = RunViewer("usr/bin/borderwright-view", {"-x"}, dir.path());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("Usage: borderwright-view [FILE...]"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace borderwright::testing
