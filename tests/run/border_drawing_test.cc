// Covers: src/run/border_drawing.cc, src/run/border_command.cc,
//   src/console/glyphs.cc, src/run/helper_output.cc, src/host/named_file.cc,
//   src/host/replacement.cc, commands/borderwright-preview

// borderwright-border, end to end: a border drawn in UTF-8 becomes the
// border file that the preview shows as drawn, the check finds nothing
// about and a run frames with; every design that comes with the program
// draws and comes back byte for byte; what cannot be a border is refused
// with its line, column and character, and no file is left behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/users.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

// The tools and scripts below run in temporary directories, so this has to be an absolute path: a
// relative one would name something else once the child process stands in another directory.
const fs::path kSourceDir = BORDERWRIGHT_SOURCE_DIR;

// Keeps standard output and standard error apart, because the tests hold drawings to the one and
// warnings and refusals to the other. The exit code starts at -1, a value no test here expects.
struct ToolResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Runs borderwright-border with `args` in `directory`.
ToolResult RunBorderTool(const std::vector<std::string>& args,
                         const fs::path& directory,
                         const std::string& input = "/dev/null") {
  // The program's path goes first as argv[0]. File names in `args` may be relative, since
  // `directory` becomes the working directory of the tool.
  std::vector<std::string> argv = {BORDERWRIGHT_BORDER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // With the default /dev/null a tool that reads its standard input meets the end of file at once
  // instead of waiting; the round trip of the designs passes a drawing here.
  const ProcessResult result =
      RunProcess({.argv = argv, .directory = directory, .input = input});
  // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which a function
  // that returns a ToolResult cannot do.
  EXPECT_FALSE(result.timed_out);
  return {result.exit_code, result.output, result.error_output};
}

// Takes a string rather than a character, so a UTF-8 glyph of several bytes can be repeated too. A
// count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// The count must not be negative: it is converted to an unsigned size, and -1 would become a huge
// length that std::string refuses by throwing.
std::string Blanks(int count) { return std::string(count, ' '); }

/// Each line followed by `end`.
std::string Lines(const std::vector<std::string>& lines,
                  const std::string& end) {
  // The last line gets its `end` as well, so blocks made by separate calls can be joined with +
  // and no line break is lost between them. An empty list gives an empty string.
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Names only, and only of this one level. A set makes the comparison independent of the order in
// which the directory is read, and a leftover temporary file shows up as one name too many.
std::set<std::string> Entries(const fs::path& directory) {
  std::set<std::string> entries;
  for (const auto& entry : fs::directory_iterator(directory))
    entries.insert(entry.path().filename().string());
  return entries;
}

// The operator's double-line box with a title, a divider either side of
// the message and a footer, as an editor of today saves it.
const fs::path kBoardNews = kSourceDir / "tests/run/data/board_news.txt";
// What it is in code page 437.
const std::vector<std::string> kBoardNewsTop = {
    "\xC9" + Repeat("\xCD", 41) + "\xBB",
    "\xBA" + Blanks(11) + "\x0F The Board News \x0F" + Blanks(12) + "\xBA",
    "\xC7" + Repeat("\xC4", 41) + "\xB6"};
// Each line is 43 bytes wide, like those of the top: the footer has 8 blanks, 24 bytes of text
// with its two \x01, and 9 blanks, 41 in all, between two edges of one byte. The blank after each
// \x01 also ends the hex escape, which would otherwise swallow any hex digits that follow.
const std::vector<std::string> kBoardNewsBottom = {
    "\xC7" + Repeat("\xC4", 41) + "\xB6",
    "\xBA" + Blanks(8) + "\x01 Have fun and be nice \x01" + Blanks(9) + "\xBA",
    "\xC8" + Repeat("\xCD", 41) + "\xBC"};

// One drawing goes through the whole chain: the tool makes news.brd, and the preview, the check
// and a run then each read that same file. If the comparison of its bytes fails, look there first,
// since the later steps build on it.
TEST(BorderDrawing, TheOperatorsDrawingFramesAsDrawn) {
  ScopedTempDir dir;
  const fs::path work = dir.path() / "bbs";
  // The set-up written further down names msgs as the directory of the message file, so it has to
  // exist before the check and the run.
  fs::create_directories(work / "msgs");
  fs::copy_file(kBoardNews, work / "news.txt");

  const ToolResult made = RunBorderTool({"news.txt", "news.brd"}, work);
  // Fatal, because everything after it reads news.brd.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(ReadBytes(work / "news.brd"),
            Lines({"3,3"}, "\r\n") + Lines(kBoardNewsTop, "\r\n") +
                "\xBA,\xBA\r\n" + Lines(kBoardNewsBottom, "\r\n"));

  // The preview frames its sample message: the drawing, the message in
  // the place of {message}, and no warning of the check.
  std::vector<std::string> drawn;
  {
    // Read as UTF-8, not converted, because the preview is expected to show the very characters of
    // the drawing.
    const std::string drawing = ReadBytes(kBoardNews);
    // Cuts the text at its line feeds and leaves them out. The loop counts on a line feed after
    // every line of the drawing, the last one included.
    for (std::size_t at = 0; at < drawing.size();) {
      const std::size_t end = drawing.find('\n', at);
      drawn.push_back(drawing.substr(at, end - at));
      at = end + 1;
    }
  }
  // Three lines above, the message line and three below. The check is fatal because the indexes up
  // to drawn[6] rely on it; drawn[3], the line with the marker, is the one the expected output
  // replaces.
  ASSERT_EQ(drawn.size(), 7u);
  // Pads a body to the 40 columns between the blank after the left edge and the right edge: "Be
  // kind to each other." has 22 characters and gets 18 blanks. It counts bytes, so a body must be
  // plain ASCII and at most 40 long.
  const auto framed = [](const std::string& body) {
    return "║ " + body + Blanks(40 - static_cast<int>(body.size())) + "║";
  };
  // The script learns through BORDERWRIGHT which program to run, so the one just built is tested
  // and not an installed one. The value is joined by the compiler, which needs BORDERWRIGHT_BINARY
  // to be a string literal.
  const ProcessResult preview = RunProcess(
      {.argv = {(kSourceDir / "commands/borderwright-preview").string(),
                "news.brd"},
       .directory = work,
       .environment = {"BORDERWRIGHT=" BORDERWRIGHT_BINARY,
                       "TMPDIR=" + dir.path().string()}});
  EXPECT_EQ(preview.exit_code, 0) << preview.error_output;
  EXPECT_EQ(preview.error_output, "");
  // The first line of a message stays above the frame, so "From the SysOp" comes before the top
  // block; an empty body line is still framed at full width.
  EXPECT_EQ(
      preview.output,
      Lines({"From the SysOp", drawn[0], drawn[1], drawn[2],
             framed("Welcome back to the board!"),
             framed("Two new file areas open this week."), framed(""),
             framed("Be kind to each other."), drawn[4], drawn[5], drawn[6]},
            "\n"));

  // A set-up that names it: the check has no warning about it, and a run
  // frames the message with it.
  WriteBytes(work / "TOLP.CFG", "msgs\r\nnews.brd\r\n");
  // Hello, the first line, is to stay outside the frame and World to become its only body line.
  WriteBytes(work / "msgs/auto.msg", "Hello\r\nWorld\r\n");
  WriteBytes(work / "auto.tmp", "older\r\n");
  const ProgramResult check =
      RunProgram({BORDERWRIGHT_BINARY, "--check"}, work);
  EXPECT_EQ(check.exit_code, 0) << check.output;
  // Looks only for a warning that begins with the full path of this border file; warnings about
  // other parts of this small set-up would not fail the test.
  EXPECT_EQ(check.output.find("warning: " + (work / "news.brd").string()),
            std::string::npos)
      << check.output;
  const ProgramResult run = RunBorderwright(work);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // World has 5 characters, so 35 blanks fill its 40 columns. The blank between \xBA and World is
  // the run's own and does not come from the border file.
  EXPECT_EQ(ReadBytes(work / "msgs/auto.msg"),
            "Hello\r\n" + Lines(kBoardNewsTop, "\r\n") + "\xBA World" +
                Blanks(35) + "\xBA\r\n" + Lines(kBoardNewsBottom, "\r\n"));
}

// Every design drawn and made again, through the standard input, is the
// same file.
TEST(BorderDrawing, EveryDesignComesBackByteForByte) {
  // Each design is drawn with --draw, the drawing is saved, and the tool makes a border file from
  // it again. Going both ways catches a loss in either direction, such as quotes around an edge or
  // a glyph that maps to another byte.
  ScopedTempDir dir;
  int designs = 0;
  for (const auto& entry :
       fs::directory_iterator(kSourceDir / "examples/borders")) {
    if (entry.path().extension() != ".brd") continue;
    // Counted so that the loop cannot pass by finding nothing: with no .brd file there, the check
    // after it fails.
    ++designs;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const ToolResult drawn =
        RunBorderTool({"--draw", entry.path().string()}, dir.path());
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");
    // The blank before the marker is the one a run puts after the left edge; the blank after it
    // belongs to the 40 columns of the message.
    EXPECT_NE(drawn.out.find(" {message} "), std::string::npos) << drawn.out;
    WriteBytes(dir.path() / "drawing.txt", drawn.out);
    // The dash makes the tool read the drawing from its standard input. The new file takes the
    // design's own name but lands in the temporary directory, so the example is only read.
    const ToolResult made = RunBorderTool(
        {"-", name}, dir.path(), (dir.path() / "drawing.txt").string());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(ReadBytes(dir.path() / name), ReadBytes(entry.path()));
  }
  EXPECT_GT(designs, 0) << "no design in examples/borders";
}

// One drawing that must be refused, and the name it was to be written to. Most cases are about the
// drawing and keep the default target; the last ones have a sound drawing and a target that is at
// fault.
struct RefusalCase {
  const char* name;
  std::string drawing;
  std::string target = "x.brd";
  // The whole standard error; with `part`, only a part of it.
  std::string err;
  bool part = false;
};

// The marker is 9 characters long and stands in the first 9 of the 40 columns, which leaves 31.
const std::string kField = Blanks(31);  // after {message}, to 40 columns

// A refusal means exit code 1, nothing on standard output, the reason on standard error, and a
// directory that holds just what it held before.
TEST(BorderDrawing, RefusesWhatCannotBeABorderAndWritesNothing) {
  // The end shared by the refusals of a drawing. The cases that refuse the target itself spell out
  // their own text without it.
  const std::string fix = "; x.brd is not written\n";
  const std::string prefix = "borderwright-border: d.txt: ";
  // Columns count characters, not bytes, from 1: in "║ ★" the star is at column 3 although ║ takes
  // three bytes in UTF-8. For a right edge too far left, the marker fills columns 3 to 11 and 30
  // blanks fill 12 to 41, so the ║ stands at 42, the last column of the message.
  const RefusalCase cases[] = {
      {.name = "a character code page 437 lacks",
       .drawing = "╔═══╗\n║ ★ The Board News ★ ║\n║ {message}\n╚═══╝\n",
       .err = prefix +
              "line 2, column 3: U+2605 ★ is no character of code page 437, "
              "so no border file can hold it; draw one that is "
              "(borderwright-border --glyphs shows them)" +
              fix},
      {.name = "a control character rather than its glyph",
       .drawing = "+\a+\n| {message}\n",
       .err = prefix +
              "line 1, column 2: U+0007 is no character of code page 437, so "
              "no border file can hold it; draw one that is "
              "(borderwright-border --glyphs shows them)" +
              fix},
      {.name = "the glyph of a line feed",
       .drawing = "| {message}\n◙\n",
       .err = prefix +
              "line 2, column 1: U+25D9 ◙ is byte 10 (LF) of code page 437, "
              "which a read of the border file takes for a line end; draw "
              "another character" +
              fix},
      {.name = "the glyph of a carriage return, in an edge",
       .drawing = "♪ {message}\n",
       .err = prefix +
              "line 1, column 1: U+266A ♪ is byte 13 (CR) of code page 437, "
              "which a read of the border file takes for a line end; draw "
              "another character" +
              fix},
      {.name = "the glyph of Ctrl-Z",
       .drawing = "+-→-+\n| {message}\n",
       .err = prefix +
              "line 1, column 3: U+2192 → is byte 26 (Ctrl-Z) of code page "
              "437, which a read of the border file takes for the end of the "
              "file; draw another character" +
              fix},
      {.name = "a tab",
       .drawing = "| {message}\n+\t+\n",
       .err = prefix +
              "line 2, column 2: a tab, whose width depends on the editor, "
              "so the frame may not stand as drawn; put blanks in its place" +
              fix},
      {.name = "a drawing saved in code page 437",
       .drawing = "\xC9\xCD\xBB\n\xBA {message}\n",
       .err = prefix +
              "line 1, column 1: the byte \\xC9 starts no UTF-8 character; "
              "save the drawing as UTF-8" +
              fix},
      {.name = "no message line",
       .drawing = "+-+\n| |\n+-+\n",
       .err = prefix +
              "has no message line: draw the frame around one line that "
              "holds {message} where the message starts" +
              fix},
      {.name = "two message lines",
       .drawing = "+\n| {message}\n+\n| {message}\n+\n",
       .err = prefix +
              "line 4, column 3: a second {message} (the first is on line "
              "2): a border frames one message line; keep one" +
              fix},
      {.name = "no blank before the marker",
       .drawing = "|{message}" + kField + "|\n",
       .err = prefix +
              "line 1, column 2: {message} has no blank before it: a run "
              "puts one blank between the left edge and the message; put "
              "one there" +
              fix},
      {.name = "the marker first on its line",
       .drawing = "{message}\n",
       .err = prefix +
              "line 1, column 1: {message} has no blank before it: a run "
              "puts one blank between the left edge and the message; put "
              "one there" +
              fix},
      // The 40 columns run from the marker's first column.
      {.name = "a right edge inside the 40 columns",
       .drawing = "║ {message}" + Blanks(30) + "║\n",
       .err = prefix +
              "line 1, column 42: U+2551 ║ stands in the 40 columns the "
              "message fills (columns 3 to 42), where only blanks may follow "
              "{message}; the right edge starts at column 43" +
              fix},
      {.name = "a double quote in the left edge",
       .drawing = "|\" {message}\n",
       .err = prefix +
              "line 1, column 2: the left edge holds a double quote, which "
              "an edge of a border file cannot hold (a quoted edge ends at "
              "it); draw another character" +
              fix},
      {.name = "a double quote in the right edge",
       .drawing = "| {message}" + kField + "|\"\n",
       .err = prefix +
              "line 1, column 44: the right edge holds a double quote, which "
              "an edge of a border file cannot hold (a quoted edge ends at "
              "it); draw another character" +
              fix},
      {.name = "a name the run refuses for its comma",
       .drawing = "+\n| {message}\n+\n",
       .target = "fancy,v2.brd",
       .err = "fancy,v2.brd: a name the run refuses: it holds the character "
              ",",
       .part = true},
      {.name = "a name the run refuses for its length",
       .drawing = "+\n| {message}\n+\n",
       .target = "verylongname.brd",
       .err = "verylongname.brd: a name the run refuses: its part "
              "\"verylongname.brd\" has more than 8 characters before its dot",
       .part = true},
      {.name = "a name in a directory that is not there",
       .drawing = "+\n| {message}\n+\n",
       .target = "nodir/x.brd",
       .err = "borderwright-border: nodir: cannot be entered: it does not "
              "exist\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Once where no border file stands, once over one that must stay.
    for (const bool existing : {false, true}) {
      ScopedTempDir dir;
      WriteBytes(dir.path() / "d.txt", c.drawing);
      // A target with a slash names a directory that is not there, so no old file can be put in
      // place for it; such a case runs the same way both times.
      const bool in_place = c.target.find('/') == std::string::npos;
      if (existing && in_place) {
        WriteBytes(dir.path() / c.target, "old\r\n");
      }
      const ToolResult result = RunBorderTool({"d.txt", c.target}, dir.path());
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      if (c.part) {
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        // The first line feed is also the last byte, so the refusal is exactly one complete line
        // even though only a part of its text is compared.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
      } else {
        EXPECT_EQ(result.err, c.err);
      }
      // Compared as a whole set, this also catches a temporary file left behind by a replacement
      // that was given up.
      std::set<std::string> expected = {"d.txt"};
      if (existing && in_place) {
        expected.insert(c.target);
        EXPECT_EQ(ReadBytes(dir.path() / c.target), "old\r\n");
      }
      EXPECT_EQ(Entries(dir.path()), expected);
    }
  }
}

// A drawing that is accepted, with the exact bytes of its border file. `err` is the whole standard
// error, so an empty one demands that the tool gives no warning.
struct MadeCase {
  const char* name;
  std::string drawing;
  std::string border;  // the border file made
  std::string err = "";
};

TEST(BorderDrawing, WorksOutCountsAndEdgesAndWarns) {
  const std::string warning = "borderwright-border: warning: d.txt: ";
  // Builds the warning about a border line whose width differs from that of a framed body line.
  // The body is the left edge, one blank, 40 columns and the right edge: for edges of two
  // characters each, 2 + 1 + 40 + 2 = 45, against a top line of 43.
  const auto wide = [&](int line, int width, int body) {
    return warning + "line " + std::to_string(line) + " is " +
           std::to_string(width) + " characters wide, a framed body line " +
           std::to_string(body) +
           " (the message line's edges and its 40 columns), so the frame "
           "does not line up\n";
  };
  const std::string top = "+" + Repeat("-", 41) + "+";
  // The last blank before the marker is the run's and is not part of the edge: "|  {message}" has
  // the left edge "| ", and " {message}" has none. Without a right edge a body line is 1 + 1 + 40
  // = 42 wide, which is the width the case with the byte-order mark expects; the mark itself is
  // not counted in its line's 3.
  const MadeCase cases[] = {
      {.name = "edges that begin or end with a blank are quoted",
       .drawing = top + "\n|  {message}" + kField + " |\n" + top + "\n",
       .border = "1,1\r\n" + top + "\r\n\"| \",\" |\"\r\n" + top + "\r\n",
       .err = wide(1, 43, 45) + wide(3, 43, 45)},
      {.name = "edges that hold a comma are quoted",
       .drawing = ",, {message}" + kField + ",\n",
       .border = "0,0\r\n\",,\",\",\"\r\n"},
      {.name = "no left edge",
       .drawing = " {message}" + kField + "|\n",
       .border = "0,0\r\n,|\r\n"},
      {.name = "a message line that ends inside its 40 columns: no right edge",
       .drawing = "| {message}\n",
       .border = "0,0\r\n|,\r\n"},
      // Byte 9 first in an unquoted edge would be dropped as a blank.
      {.name = "an edge that begins with the glyph of byte 9",
       .drawing = "| {message}" + kField + "○|\n",
       .border = "0,0\r\n|,\"\t|\"\r\n",
       .err = warning +
              "line 1, column 43: U+25CB ○ is byte 9 (TAB) of code page 437, "
              "which a terminal that gets the framed message as bytes (a "
              "run's output redirected to it, cat auto.msg) acts on: it jumps "
              "to a tab stop; the console and borderwright-view show it as "
              "drawn\n"},
      {.name = "a byte-order mark, a no-break space and CR LF line ends",
       .drawing = "\xEF\xBB\xBF+-+\r\n|\xC2\xA0{message}\r\n+-+",
       .border = "1,1\r\n+-+\r\n|,\r\n+-+\r\n",
       .err = wide(1, 3, 42) + wide(3, 3, 42)},
      {.name = "a glyph a terminal acts on, counted once",
       .drawing = "•" + Repeat("=", 41) + "•\n| {message}" + kField + "|\n",
       .border = "1,0\r\n\x07" + Repeat("=", 41) + "\x07\r\n|,|\r\n",
       .err = warning +
              "line 1, column 1: U+2022 • (and 1 more) is byte 7 (BEL) of "
              "code page 437, which a terminal that gets the framed message "
              "as bytes (a run's output redirected to it, cat auto.msg) acts "
              "on: it rings; the console and borderwright-view show it as "
              "drawn\n"},
  };
  for (const MadeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    WriteBytes(dir.path() / "d.txt", c.drawing);
    const ToolResult result = RunBorderTool({"d.txt", "x.brd"}, dir.path());
    // A warning does not make the tool fail: the exit code stays 0 and the border file is written
    // all the same.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(ReadBytes(dir.path() / "x.brd"), c.border);
  }
}

// A border file made again is a replacement of the old one: it keeps its
// owner and mode.
TEST(BorderDrawing, ReplacesTheFileKeepingItsOwnerAndMode) {
  ScopedTempDir dir;
  WriteBytes(dir.path() / "d.txt", "| {message}\n");
  WriteBytes(dir.path() / "x.brd", "old\r\n");
  // Under the common umask 022 a new file would get 0644, so 0640 shows that the mode was carried
  // over from the old file.
  ASSERT_EQ(chmod((dir.path() / "x.brd").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  // Only root can give a file away. For any other user the owner is the same before and after, so
  // the comparison of owners has something to prove only when run as root.
  if (root) {
    ASSERT_EQ(chown((dir.path() / "x.brd").c_str(), 65534, 65534), 0);
  }
  struct stat before;
  // Taken after the changes of mode and owner, so that `before` describes the file the tool will
  // find.
  ASSERT_EQ(stat((dir.path() / "x.brd").c_str(), &before), 0);

  const ToolResult result = RunBorderTool({"d.txt", "x.brd"}, dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadBytes(dir.path() / "x.brd"), "0,0\r\n|,\r\n");
  struct stat after;
  ASSERT_EQ(stat((dir.path() / "x.brd").c_str(), &after), 0);
  // A different inode number shows that a new file took over the name; writing into the old one
  // would have kept it.
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"d.txt", "x.brd"}));
}

// A border file and the drawing that --draw makes of it. `out` is compared in full, in failing
// cases too, so a refused file must not leave half a drawing on standard output.
struct DrawCase {
  const char* name;
  std::string border;
  int exit_code = 0;
  std::string out = "";
  std::string err = "";  // a part of the standard error; none when empty
};

TEST(BorderDrawing, DrawsWhatARunReads) {
  // The message line between its edges: the run's blank, the marker and 31 blanks, 41 columns in
  // all.
  const std::string message = " {message}" + kField;
  // Byte 0 is added as a std::string of length 1, because a literal would end at it. Of the four
  // bytes +, 0, 255, + three characters remain, "+ +". In the last case the counts 2,2 ask for 2 +
  // 1 + 2 = 5 lines after the counts line, and the file has one.
  const DrawCase cases[] = {
      // A read drops byte 0; byte 255 shows as a blank, as on the console.
      {.name = "bytes 0 and 255",
       .border = "1,1\r\n+" + std::string(1, '\0') + "\xFF+\r\n|,|\r\n++\r\n",
       .out = "+ +\n|" + message + "|\n++\n"},
      {.name = "lines after the bottom block",
       .border = "0,1\r\n|,|\r\n++\r\nmore\r\n",
       .out = "|" + message + "|\n++\n",
       .err = "borderwright-border: warning: x.brd: has lines after its "
              "bottom block, which no run reads; they are left out of the "
              "drawing\n"},
      {.name = "counts as a run counts: 1.5 copies one line",
       .border = "1.5,0\r\n++\r\n\"| \",|\r\n",
       .out = "++\n| " + message + "|\n"},
      {.name = "fewer lines than its counts",
       .border = "2,2\r\n++\r\n",
       .exit_code = 1,
       .err = "x.brd: ends before its last block: it has fewer lines than "
              "its counts ask for"},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    WriteBytes(dir.path() / "x.brd", c.border);
    const ToolResult result = RunBorderTool({"--draw", "x.brd"}, dir.path());
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(result.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
  }
}

// The exit codes follow one scheme: 2 for a wrong command line, 1 for a file that cannot be used,
// 0 for success.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string out = "";  // the start of the standard output
  std::string err = "";  // the start of the standard error
};

// All cases share one directory, unlike in the tests above. The file made by the case with --
// therefore still stands after the loop, where its bytes are checked.
TEST(BorderDrawing, KeepsTheConventionsOfTheCommandLine) {
  ScopedTempDir dir;
  WriteBytes(dir.path() / "-d.txt", "| {message}\n");
  // Only the first line of the usage text is spelled out; the comparison is with the start of the
  // output, so the lines after it can change without touching this test.
  const std::string usage = "Usage: borderwright-border DRAWING NAME.brd\n";
  const CommandCase cases[] = {
      {.name = "no arguments", .args = {}, .exit_code = 2, .err = usage},
      {.name = "one file", .args = {"d.txt"}, .exit_code = 2, .err = usage},
      {.name = "--draw without a file",
       .args = {"--draw"},
       .exit_code = 2,
       .err = usage},
      {.name = "--draw with two files",
       .args = {"--draw", "a.brd", "b.brd"},
       .exit_code = 2,
       .err = usage},
      {.name = "an unknown option",
       .args = {"-x", "d.txt", "x.brd"},
       .exit_code = 2,
       .err = "borderwright-border: unknown option -x\n" + usage},
      {.name = "--help", .args = {"--help"}, .exit_code = 0, .out = usage},
      {.name = "--version",
       .args = {"--version"},
       .exit_code = 0,
       .out = "borderwright-border 1.0.0\n"},
      {.name = "--glyphs",
       .args = {"--glyphs"},
       .exit_code = 0,
       .out = "     0 1 2 3 4 5 6 7 8 9 A B C D E F\n"
              " 00    ☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼\n"},
      {.name = "after --, a drawing whose name starts with a dash",
       .args = {"--", "-d.txt", "x.brd"},
       .exit_code = 0},
      {.name = "a drawing that is not there",
       .args = {"missing.txt", "y.brd"},
       .exit_code = 1,
       .err = "borderwright-border: missing.txt: cannot be read: it does "
              "not exist\n"},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = RunBorderTool(c.args, dir.path());
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    // Every string starts with an empty one, so the comparison above proves nothing when no output
    // is expected; this demands that there is none.
    if (c.out.empty()) {
      EXPECT_EQ(result.out, "");
    }
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    }
  }
  EXPECT_EQ(ReadBytes(dir.path() / "x.brd"), "0,0\r\n|,\r\n");
  EXPECT_FALSE(fs::exists(dir.path() / "y.brd"));
}

// The directory of the border file is entered as a run enters one: another
// user's link on the way is refused, in the run's own words, with nothing
// written through it.
TEST(BorderDrawing, AnotherUsersLinkToTheDirectoryIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a link of another user";
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_symlink("real", dir.path() / "link");
  // lchown changes the link itself, where chown would follow it and give away the directory
  // `real`. The group -1 leaves the group as it is.
  ASSERT_EQ(lchown((dir.path() / "link").c_str(), NobodyUid(), -1), 0);
  WriteBytes(dir.path() / "d.txt", "+\n| {message}\n+\n");
  const ToolResult result = RunBorderTool({"d.txt", "link/x.brd"}, dir.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "borderwright-border: link: cannot be entered: it is a symbolic "
            "link that neither the user the run runs as nor root owns, and "
            "such a link is never followed; put the file itself there, or a "
            "link of your own\n");
  // Looks behind the link: neither the border file nor a temporary file for it may have been made
  // there.
  EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
}

}  // namespace
}  // namespace borderwright::testing
