// Covers: src/console/glyphs.cc

#include "console/glyphs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace borderwright {
namespace {

// Encodes a code point in one to three bytes, which reaches U+FFFF. U+2605 becomes E2 98 85: its
// top 4 bits, 2, go into E2, the next 6, 18 hexadecimal, into 98, and the last 6, 5, into 85.
std::string Utf8(unsigned code_point) {
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

struct TableRow {
  int byte;
  unsigned code_point;
};

// The rows of the independent table, tests/console/data/cp437.tsv.
std::vector<TableRow> TableRows() {
  std::vector<TableRow> rows;
  std::ifstream table(BORDERWRIGHT_SOURCE_DIR "tests/console/data/cp437.tsv");
  // Not fatal: without the table the rows come back empty and the callers' loops check nothing,
  // but this expectation has already failed the test.
  EXPECT_TRUE(table) << "cannot read cp437.tsv";
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string byte_field, code_field;
    std::getline(fields, byte_field, '\t');
    std::getline(fields, code_field, '\t');
    // Both fields are hexadecimal, and the code's two-character prefix is skipped. A malformed
    // field makes substr or the conversion throw, which fails the test.
    rows.push_back(
        {std::stoi(byte_field, nullptr, 16),
         static_cast<unsigned>(std::stoul(code_field.substr(2), nullptr, 16))});
  }
  return rows;
}

TEST(Cp437Glyph, MatchesTheGlyphTableForEveryByte) {
  const std::vector<TableRow> rows = TableRows();
  for (const TableRow& row : rows) {
    EXPECT_EQ(Cp437Glyph(static_cast<std::uint8_t>(row.byte)),
              Utf8(row.code_point))
        << "byte " << row.byte;
  }
  EXPECT_EQ(rows.size(), 256u);
}

// The way back, from a drawing's character to its byte, against the same
// independent table: every byte but the two that only show as a blank.
TEST(Cp437Byte, FindsEveryByteByTheGlyphTheTableGivesIt) {
  for (const TableRow& row : TableRows()) {
    // Bytes 0 and 255 share their blank glyph with the space, and the way back can name only one
    // byte, so 32 is expected for all three.
    const int expected = row.byte == 0 || row.byte == 255 ? 32 : row.byte;
    EXPECT_EQ(Cp437Byte(Utf8(row.code_point)), expected) << "byte " << row.byte;
  }
  struct Missing {
    const char* name;
    std::string glyph;
  };
  // Only one whole glyph of the table counts: a raw control byte, an empty text, or two valid
  // glyphs in a row must all find nothing.
  const Missing missing[] = {
      {"a star, which code page 437 lacks", "\xE2\x98\x85"},
      {"a control character rather than its glyph", "\x07"},
      {"a line feed", "\n"},
      {"nothing", ""},
      {"two glyphs", "\xE2\x95\x94\xE2\x95\x90"},
      {"a no-break space", "\xC2\xA0"},
  };
  for (const Missing& m : missing) {
    EXPECT_EQ(Cp437Byte(m.glyph), std::nullopt) << m.name;
  }
}

}  // namespace
}  // namespace borderwright
