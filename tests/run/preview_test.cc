// Covers: commands/borderwright-preview, src/run/check.cc,
//   src/run/view_command.cc, src/run/frame_message.cc,
//   src/textfile/file_name.cc, src/run/diagnostic.cc

// borderwright-preview, the script that shows what a border file makes of a
// message: a real run of the built program on copies in a scratch
// directory (the border under its own name), its framed message printed in
// UTF-8 with the check's warnings about the caller's files, or its report
// and diagnostic naming them, with the run's exit status; the caller's
// files never touched; from the source tree and from the installed layout.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = BORDERWRIGHT_SOURCE_DIR;
const fs::path kPreview = kSourceDir / "commands/borderwright-preview";

std::string Repeat(std::string_view text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

/// Each text followed by a line feed, as the preview prints lines.
std::string PrintedLines(const std::vector<std::string>& lines) {
  std::string printed;
  for (const std::string& line : lines) printed += line + "\n";
  return printed;
}

// A double-line box in code page 437 with a smiley (byte 1) as its right
// edge and a byte 255 in its bottom line: on the console, and so in the
// preview, these are a graphic glyph and a blank, not control characters.
const std::string kBorder =
    "1,1\r\n\xC9" + std::string(41, '\xCD') + "\xBB\r\n\xBA,\x01\r\n\xC8" +
    std::string(20, '\xCD') + "\xFF" + std::string(20, '\xCD') + "\xBC\r\n";
const std::string kTop = "╔" + Repeat("═", 41) + "╗";
const std::string kBottom = "╚" + Repeat("═", 20) + " " + Repeat("═", 20) + "╝";

std::string Framed(const std::string& body) {
  return "║ " + body + std::string(40 - body.size(), ' ') + "☺";
}

// The message the preview frames when it is given none.
const std::string kSampleFramed =
    PrintedLines({"From the SysOp", kTop, Framed("Welcome back to the board!"),
                  Framed("Two new file areas open this week."), Framed(""),
                  Framed("Be kind to each other."), kBottom});

const std::string kOwnFramed = PrintedLines(
    {"Hello", kTop, Framed("World, all of you"), Framed(""), kBottom});

/// Every file below `directory`, by its path, with its bytes.
std::map<std::string, std::string> Files(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    files[entry.path().string()] =
        entry.is_regular_file() ? ReadBytes(entry.path()) : "";
  }
  return files;
}

struct PreviewResult {
  int exit_code = -1;
  std::string out;  // the standard output
  std::string err;  // the standard error
};

/// Runs `command` (a preview and its arguments) in `directory`, with
/// `variables` set and BORDERWRIGHT unset unless among them, and its
/// scratch directories under `scratch`.
PreviewResult RunPreview(const std::vector<std::string>& command,
                         const fs::path& directory, const fs::path& scratch,
                         const std::vector<std::string>& variables) {
  const fs::path err_path = scratch.parent_path() / "stderr.txt";
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "BORDERWRIGHT",
                                   "TMPDIR=" + scratch.string()};
  argv.insert(argv.end(), variables.begin(), variables.end());
  argv.insert(argv.end(), {"/bin/sh", "-c", "e=$1; shift; exec \"$@\" 2>\"$e\"",
                           "sh", err_path.string()});
  argv.insert(argv.end(), command.begin(), command.end());
  const ProgramResult result = RunProgram(argv, directory);
  return {result.exit_code, result.output, ReadBytes(err_path)};
}

struct CallerFile {
  std::string name;
  std::string bytes;
};

struct PreviewCase {
  const char* name = "";
  std::vector<CallerFile> files = {};  // in the caller's working directory
  std::vector<std::string> args = {};
  int exit_code = 0;
  std::string out = "";
  bool out_begins = false;  // out is only the start of the standard output
  std::vector<std::string> err =
      {};  // each in the standard error, in this order
};

TEST(Preview, FramesOnCopiesOrExplainsTheReport) {
  const PreviewCase cases[] = {
      {.name = "the sample message",
       .files = {{"box.brd", kBorder}},
       .args = {"box.brd"},
       .exit_code = 0,
       .out = kSampleFramed},
      {.name = "a message with LF line ends gets CR LF in the copy",
       .files = {{"box.brd", kBorder},
                 {"hello.txt", "Hello\nWorld, all of you\n\n"}},
       .args = {"box.brd", "hello.txt"},
       .exit_code = 0,
       .out = kOwnFramed},
      {.name = "a message with CR LF line ends",
       .files = {{"box.brd", kBorder},
                 {"hello.txt", "Hello\r\nWorld, all of you\r\n\r\n"}},
       .args = {"box.brd", "hello.txt"},
       .exit_code = 0,
       .out = kOwnFramed},
      // The copy keeps the border's name, so a name the run refuses is
      // refused here as in the run.
      {.name = "a border file whose name breaks the name rules",
       .files = {{"fancy border,v2.brd.txt", kBorder}},
       .args = {"fancy border,v2.brd.txt"},
       .exit_code = 64,
       .err = {"\nBad file name in module TOLP     at address ",
               "\nborderwright: fancy border,v2.brd.txt: a name the run "
               "refuses: it holds the character ,"}},
      {.name = "a border name over 8.3",
       .files = {{"verylongname.brd", kBorder}},
       .args = {"verylongname.brd"},
       .exit_code = 64,
       .err = {"\nBad file name in module TOLP     at address ",
               "\nborderwright: verylongname.brd: a name the run refuses: its "
               "part \"verylongname.brd\" has more than 8 characters before "
               "its dot"}},
      {.name = "a message with a body line that sticks out",
       .files = {{"box.brd", kBorder},
                 {"long.txt", "Hello\n" + std::string(45, 'x') + "\n"}},
       .args = {"box.brd", "long.txt"},
       .exit_code = 0,
       .out = PrintedLines(
           {"Hello", kTop, "║ " + std::string(45, 'x') + " ☺", kBottom}),
       .err = {"\nwarning: long.txt: 1 body line has 40 characters or more "
               "(line 2, with 45): such a line pushes the right edge of the "
               "frame out; break it before its 40th character\n"}},
      // The preview's scratch framed copy must not agree with the message.
      {.name = "a message headed like the scratch framed copy",
       .files = {{"box.brd", kBorder}, {"m", "no message framed yet\r\n"}},
       .args = {"box.brd", "m"},
       .exit_code = 0,
       .out = PrintedLines({"no message framed yet", kTop, kBottom}),
       .err = {"\nwarning: m: has its header line only: there is no body "
               "line to frame, so the border's top and bottom blocks stand "
               "alone under it\n"}},
      {.name = "a border with fewer lines than its counts",
       .files = {{"short.brd", "2,2\r\n+--+\r\n"}},
       .args = {"short.brd"},
       .exit_code = 62,
       .err = {"\nInput past end of file in module TOLP     at address ",
               "\nborderwright: short.brd: ends before its last block: it has "
               "fewer lines than its counts ask for"}},
      {.name = "a border with LF line ends",
       .files = {{"lf.brd", "1,1\n+--+\n|,|\n+--+\n"}},
       .args = {"lf.brd"},
       .exit_code = 62,
       .err = {"\nwarning: lf.brd: has line feeds without carriage returns",
               "\nInput past end of file in module TOLP",
               "\nborderwright: lf.brd: ends before its last block: it has "
               "line feeds without carriage returns; convert it with sed -i "
               "'s/\\r*$/\\r/' lf.brd\n"}},
      {.name = "an empty message",
       .files = {{"box.brd", kBorder}, {"empty.txt", ""}},
       .args = {"box.brd", "empty.txt"},
       .exit_code = 1,
       .err = {"borderwright-preview: nothing to frame: the message is empty"}},
      {.name = "no border file",
       .args = {"missing.brd"},
       .exit_code = 1,
       .err = {"borderwright-preview: missing.brd: no such border file"}},
      {.name = "no message file",
       .files = {{"box.brd", kBorder}},
       .args = {"box.brd", "missing.txt"},
       .exit_code = 1,
       .err = {"borderwright-preview: missing.txt: no such message file"}},
      {.name = "a directory as the border",
       .files = {{"dir/file", "x"}},
       .args = {"dir"},
       .exit_code = 1,
       .err = {"borderwright-preview: dir: not a readable file"}},
      {.name = "--help",
       .args = {"--help"},
       .exit_code = 0,
       .out = "Usage: borderwright-preview BORDER.brd [MESSAGE]\n",
       .out_begins = true},
      {.name = "--version",
       .args = {"--version"},
       .exit_code = 0,
       .out = "borderwright-preview " BORDERWRIGHT_VERSION "\n"},
      {.name = "-V, before a border file",
       .files = {{"box.brd", kBorder}},
       .args = {"-V", "box.brd"},
       .exit_code = 0,
       .out = "borderwright-preview " BORDERWRIGHT_VERSION "\n"},
      {.name = "an unknown option is no border file",
       .files = {{"box.brd", kBorder}},
       .args = {"--dry-run", "box.brd"},
       .exit_code = 2,
       .err = {"borderwright-preview: unknown option --dry-run\n"
               "Usage: borderwright-preview BORDER.brd [MESSAGE]\n"}},
      {.name = "a border file that starts with -, after --",
       .files = {{"-box.brd", kBorder}},
       .args = {"--", "-box.brd"},
       .exit_code = 0,
       .out = kSampleFramed},
      {.name = "no arguments",
       .exit_code = 2,
       .err = {"Usage: borderwright-preview BORDER.brd [MESSAGE]\n"}},
  };
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const fs::path caller = dir.path() / "caller";
    const fs::path scratch = dir.path() / "tmp";
    fs::create_directories(caller);
    fs::create_directories(scratch);
    for (const CallerFile& file : c.files)
      WriteBytes(caller / file.name, file.bytes);
    const auto before = Files(caller);

    std::vector<std::string> command = {kPreview.string()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const PreviewResult result = RunPreview(
        command, caller, scratch, {"BORDERWRIGHT=" BORDERWRIGHT_BINARY});

    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    if (c.out_begins) {
      EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    } else {
      EXPECT_EQ(result.out, c.out);
    }
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    }
    // A part that begins with a line feed begins a line.
    const std::string err = "\n" + result.err;
    std::size_t from = 0;
    for (const std::string& part : c.err) {
      const std::size_t at = err.find(part, from);
      EXPECT_NE(at, std::string::npos) << "no \"" << part << "\" in:\n"
                                       << result.err;
      if (at != std::string::npos) from = at + part.size();
    }
    EXPECT_EQ(Files(caller), before) << "the caller's files were changed";
    EXPECT_TRUE(fs::is_empty(scratch)) << "the scratch directory stayed";
  }
}

struct LayoutCase {
  const char* name;
  const char* program;         // where borderwright stands
  const char* invoked;         // the preview as called: itself or a link to it
  const char* path = nullptr;  // put before /usr/bin:/bin, if any
};

// Installed, the preview is bin/borderwright-preview and its viewer
// bin/borderwright-view, beside it.
TEST(Preview, FindsItsViewerAndProgramWhenInstalled) {
  const LayoutCase cases[] = {
      {.name = "program beside it",
       .program = "bin/borderwright",
       .invoked = "bin/borderwright-preview"},
      {.name = "program on the PATH",
       .program = "other/borderwright",
       .invoked = "bin/borderwright-preview",
       .path = "other"},
      {.name = "called through a link elsewhere",
       .program = "bin/borderwright",
       .invoked = "links/borderwright-preview"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const fs::path prefix = dir.path() / "usr";
    const fs::path caller = dir.path() / "caller";
    const fs::path scratch = dir.path() / "tmp";
    for (const fs::path& folder : {prefix / "bin", prefix / "links",
                                   prefix / "other", caller, scratch}) {
      fs::create_directories(folder);
    }
    fs::copy_file(kPreview, prefix / "bin/borderwright-preview");
    fs::copy_file(BORDERWRIGHT_VIEW_BINARY, prefix / "bin/borderwright-view");
    fs::create_symlink(BORDERWRIGHT_BINARY, prefix / c.program);
    fs::create_symlink(prefix / "bin/borderwright-preview",
                       prefix / "links/borderwright-preview");
    WriteBytes(caller / "box.brd", kBorder);

    std::string path = "PATH=/usr/bin:/bin";
    if (c.path != nullptr)
      path = "PATH=" + (prefix / c.path).string() + ":/usr/bin:/bin";
    const PreviewResult result = RunPreview(
        {(prefix / c.invoked).string(), "box.brd"}, caller, scratch, {path});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kSampleFramed);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace borderwright::testing
