/*
 * Checks Cp437Glyph against a tab-separated table in the source tree. Each data row gives a byte
 * and a code point in hexadecimal, and the glyph returned for the byte must equal the code point's
 * UTF-8 form as built by a small encoder here.
 */
#include "console/glyphs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace borderwright {
namespace {

// Stops at three bytes, which covers code points up to 0xFFFF: 0x2588 gives E2 96 88.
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

TEST(Cp437Glyph, MatchesTheGlyphTableForEveryByte) {
  std::ifstream table(BORDERWRIGHT_SOURCE_DIR "tests/console/data/cp437.tsv");
  ASSERT_TRUE(table) << "cannot read cp437.tsv";
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string byte_field, code_field;
    std::getline(fields, byte_field, '\t');
    std::getline(fields, code_field, '\t');
    int byte = std::stoi(byte_field, nullptr, 16);
    unsigned code_point =
        static_cast<unsigned>(std::stoul(code_field.substr(2), nullptr, 16));
    EXPECT_EQ(Cp437Glyph(static_cast<std::uint8_t>(byte)), Utf8(code_point))
        << "byte " << byte_field;
    ++rows;
  }
  // Without this count a table cut short would pass with some bytes untested.
  EXPECT_EQ(rows, 256);
}

}  // namespace
}  // namespace borderwright
