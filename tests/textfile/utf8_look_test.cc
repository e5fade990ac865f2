// Covers: src/textfile/utf8_look.cc

// Whether bytes are UTF-8, judged piece by piece as the reads take them:
// the same whatever the pieces, a sequence cut by a piece's end included.

#include "textfile/utf8_look.h"

#include <gtest/gtest.h>

#include <string>

namespace borderwright {
namespace {

TEST(Utf8LookTest, JudgesTheBytesTheSameInPiecesOfEverySize) {
  const struct {
    const char* name;
    std::string bytes;
    bool looks;
  } cases[] = {
      {"ASCII only", "Hello, board\r\n", false},
      {"nothing", "", false},
      {"letters beyond ASCII",
       "Zo\xc3\xab, Gr\xc3\xbc\xc3\x9f"
       "e\r\n",
       true},
      {"a box drawn in UTF-8", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97", true},
      {"a character beyond the plane", "a\xf0\x9f\x99\x82z", true},
      // Code page 437's box: C9 CD is a pair, BB stands alone.
      {"code page 437 box characters", "\xc9\xcd\xbb", false},
      {"UTF-8, then a byte that is not", "\xc3\xab and \xff", false},
      {"an overlong form", "\xc0\xaf", false},
      {"a surrogate", "\xed\xa0\x80", false},
      // What the reads took ends inside a sequence.
      {"cut after a whole one", "\xc3\xab\xe2\x95", true},
      {"cut before any whole one", "ab\xe2\x95", false},
  };
  for (const auto& c : cases) {
    for (std::size_t piece = 1; piece <= c.bytes.size() + 1; ++piece) {
      Utf8Look look;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece)
        look.Look(std::string_view(c.bytes).substr(at, piece));
      EXPECT_EQ(look.LooksLikeUtf8(), c.looks)
          << c.name << ", in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace borderwright
