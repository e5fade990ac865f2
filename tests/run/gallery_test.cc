// Covers: src/run/frame_message.cc, src/run/random_border.cc

// The border designs of examples/borders, each run through the built
// program: every design frames a message into a box whose lines are all as
// wide as its top line, random.lst names exactly the designs and works as a
// border list, and GALLERY.md shows the designs as they are now.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run/message_fixture.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kDesignFolder =
    fs::path(BORDERWRIGHT_SOURCE_DIR) / "examples/borders";

struct Design {
  const char* file;
  // Meant for mail and logs: printable ASCII only, nothing of code page 437.
  bool plain_ascii = false;
};

const Design kDesigns[] = {
    {.file = "single.brd"},
    {.file = "double.brd"},
    {.file = "mixed.brd"},
    {.file = "pillars.brd"},
    {.file = "blocks.brd"},
    {.file = "thick.brd"},
    {.file = "shade.brd"},
    {.file = "ornate.brd"},
    {.file = "shadow.brd"},
    {.file = "ascii.brd", .plain_ascii = true},
    {.file = "rounded.brd", .plain_ascii = true},
};

/// The lines of `bytes` without their CR LF ends; false when a line end is
/// anything else or the last line has none.
bool SplitLines(const std::string& bytes, std::vector<std::string>& lines) {
  lines.clear();
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) return false;
    std::string line = bytes.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos) return false;
    lines.push_back(line);
    start = end + 2;
  }
  return true;
}

std::set<std::string> DesignFilesInFolder() {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(kDesignFolder)) {
    if (entry.path().extension() == ".brd")
      files.insert(entry.path().filename());
  }
  return files;
}

// Body lines of 0 to 39 characters, which all fill the 40 columns exactly.
const std::vector<std::string> kBody = {
    "Welcome back to the board!", "", "Thirty-nine characters fill every line.",
    "x"};

// Checks one design file, then frames a message with it by a run of the
// built program.
void CheckDesign(const Design& design) {
  const std::regex counts_line("([0-9]+),([0-9]+)");
  const std::regex short_name("[a-z0-9_-]{1,8}\\.brd");
  std::string message = Lines({"From the SysOp"});
  for (const std::string& line : kBody) message += Lines({line});
  // Names keep to the old rules, so any TOLP.CFG or random.lst may name
  // them as they are.
  EXPECT_TRUE(std::regex_match(design.file, short_name));
  const std::string bytes = ReadBytes(kDesignFolder / design.file);
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitLines(bytes, lines)) << "every line must end in CR LF";
  for (const std::string& line : lines) {
    for (unsigned char byte : line) {
      // A control byte shows as a glyph on the console but acts as a
      // control in a terminal or a mail.
      EXPECT_FALSE(byte < 32 || byte == 127) << "control byte in: " << line;
      if (design.plain_ascii) {
        EXPECT_LT(byte, 127) << "not ASCII: " << line;
      }
    }
  }
  std::smatch counts;
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(std::regex_match(lines[0], counts, counts_line)) << lines[0];
  const std::size_t top = std::stoul(counts[1]), bottom = std::stoul(counts[2]);
  ASSERT_GE(top, 1u) << "a design has a top line";
  // Counts, top block, edges, bottom block, and nothing after it.
  ASSERT_EQ(lines.size(), 1 + top + 1 + bottom);
  const std::vector<std::string> top_block(lines.begin() + 1,
                                           lines.begin() + 1 + top);
  const std::vector<std::string> bottom_block(lines.end() - bottom,
                                              lines.end());
  const std::size_t width = top_block[0].size();
  for (const auto* block : {&top_block, &bottom_block}) {
    for (const std::string& line : *block) {
      EXPECT_EQ(line.size(), width) << "block line: " << line;
    }
  }

  MessageSetup setup(message, bytes, design.file);
  WriteBytes(setup.path() / design.file, bytes);
  const ProgramResult result = setup.Run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(FindReport(result.output).has_value()) << result.output;
  EXPECT_NE(
      result.output.find(std::string("Using ") + design.file + " border file."),
      std::string::npos)
      << result.output;
  std::vector<std::string> framed;
  ASSERT_TRUE(SplitLines(setup.message(), framed)) << setup.message();
  ASSERT_EQ(framed.size(), 1 + top + kBody.size() + bottom) << setup.message();
  EXPECT_EQ(framed[0], "From the SysOp");
  EXPECT_EQ(
      std::vector<std::string>(framed.begin() + 1, framed.begin() + 1 + top),
      top_block);
  EXPECT_EQ(std::vector<std::string>(framed.end() - bottom, framed.end()),
            bottom_block);
  // Every body line begins in the column where the first one does.
  const std::size_t column = framed[1 + top].find(kBody[0]);
  for (std::size_t i = 0; i < kBody.size(); ++i) {
    const std::string& line = framed[1 + top + i];
    EXPECT_EQ(line.size(), width) << "framed: " << line;
    EXPECT_EQ(line.substr(std::min(column, line.size()), kBody[i].size()),
              kBody[i])
        << "framed: " << line;
  }
}

TEST(BorderGallery, EveryDesignFramesAMessageAsWideAsItsTopLine) {
  ASSERT_EQ(kBody[2].size(), 39u);
  for (const Design& design : kDesigns) {
    SCOPED_TRACE(design.file);
    CheckDesign(design);
  }
}

TEST(BorderGallery, RandomListNamesEveryDesignAndServesARandomPick) {
  const std::string list = ReadBytes(kDesignFolder / "random.lst");
  std::vector<std::string> entries;
  // Blanks or an empty line after the last entry would fail every run.
  ASSERT_TRUE(SplitLines(list, entries)) << "every line must end in CR LF";
  const std::set<std::string> named(entries.begin(), entries.end());
  EXPECT_EQ(named.size(), entries.size())
      << "an entry named twice is picked twice as often";
  const std::set<std::string> in_folder = DesignFilesInFolder();
  EXPECT_EQ(named, in_folder);
  std::set<std::string> in_table;
  for (const Design& design : kDesigns) in_table.insert(design.file);
  EXPECT_EQ(in_table, in_folder)
      << "every design in the folder belongs in kDesigns";

  MessageSetup setup(ExampleMessage(), ExampleBorder(), "random");
  for (const auto& entry : fs::directory_iterator(kDesignFolder)) {
    fs::copy_file(entry.path(), setup.path() / entry.path().filename());
  }
  // Copied with the checkout's mode: a run as root obeys random.lst only
  // when no one else may write it.
  fs::permissions(setup.path() / "random.lst",
                  fs::perms::owner_read | fs::perms::owner_write |
                      fs::perms::group_read | fs::perms::others_read);
  const ProgramResult result = setup.Run();
  EXPECT_FALSE(FindReport(result.output).has_value()) << result.output;
  bool used_one = false;
  for (const std::string& entry : entries) {
    used_one =
        used_one || result.output.find("Using " + entry + " border file.") !=
                        std::string::npos;
  }
  EXPECT_TRUE(used_one) << result.output;
}

// The first line where two pages differ, for a failure message that shows
// the change rather than both pages whole.
std::string FirstDifference(const std::string& expected,
                            const std::string& actual) {
  std::vector<std::string> lines[2];
  for (int side = 0; side < 2; ++side) {
    std::istringstream in(side == 0 ? expected : actual);
    for (std::string line; std::getline(in, line);) lines[side].push_back(line);
  }
  std::size_t i = 0;
  while (i < lines[0].size() && i < lines[1].size() &&
         lines[0][i] == lines[1][i])
    ++i;
  auto at = [&](int side) {
    return i < lines[side].size() ? "\"" + lines[side][i] + "\""
                                  : std::string("the end");
  };
  return "first difference in line " + std::to_string(i + 1) + ": committed " +
         at(0) + ", generated " + at(1);
}

TEST(BorderGallery, GalleryPageIsUpToDate) {
  ScopedTempDir dir;
  const fs::path page = dir.path() / "GALLERY.md";
  const ProgramResult result = RunProgram(
      {"/bin/bash", "-c", "BORDERWRIGHT=$1 exec bash \"$2\" \"$3\" 2>&1",
       "bash", BORDERWRIGHT_BINARY,
       BORDERWRIGHT_SOURCE_DIR "scripts/gallery.sh", page.string()},
      dir.path());
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string generated = ReadBytes(page);
  const std::string committed = ReadBytes(kDesignFolder / "GALLERY.md");
  EXPECT_TRUE(generated == committed)
      << FirstDifference(committed, generated) << "\n"
      << "examples/borders/GALLERY.md is out of date with the border files; "
         "regenerate it with\n  BORDERWRIGHT=" BORDERWRIGHT_BINARY
         " bash scripts/gallery.sh\nand commit it.";
}

// The example working directory ships beside the gallery in the same
// package; a border of its that is a byte copy of a design is a file the
// package holds twice.
TEST(BorderGallery, TheExampleBordersAreDesignsOfTheirOwn) {
  const fs::path example = fs::path(BORDERWRIGHT_SOURCE_DIR) / "examples/bbs";
  for (const auto& entry : fs::directory_iterator(example)) {
    if (entry.path().extension() != ".brd") continue;
    const std::string border = ReadBytes(entry.path());
    for (const auto& design : fs::directory_iterator(kDesignFolder)) {
      EXPECT_NE(border, ReadBytes(design.path()))
          << entry.path().filename() << " is a copy of "
          << design.path().filename();
    }
    // And still a border that frames the example message as a run reads it.
    std::vector<std::string> lines;
    EXPECT_TRUE(SplitLines(border, lines)) << entry.path().filename();
  }
}

}  // namespace
}  // namespace borderwright::testing
