// Covers: src/console/plain_output.cc, src/console/banner.cc,
//   src/console/text_console.cc

// The screen of a run with the standard output redirected: the driver's
// output byte for byte, worked out by hand from the line-end and fit rules.

#include <gtest/gtest.h>

#include <string>

#include "console/banner.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace borderwright {
namespace {

using testing::RunProgram;
using testing::ScopedTempDir;

const std::string kDriver = BORDERWRIGHT_TOOL_DIR "console_banner_driver";
const std::string kCrLf = "\r\n";

// The frame: each row leaves the output at column 81, so the next row's
// first block starts a new line.
std::string Frame() {
  std::string out = "\xDB" + std::string(78, '\xDF') + "\xDB";
  for (int row = 2; row <= 7; ++row)
    out += kCrLf + "\xDB" + std::string(78, ' ') + "\xDB";
  out += kCrLf + "\xDB" + std::string(78, '\xDC') + "\xDB";
  return out;
}

// The title (16 bytes) starts a line; the first credit line (64) then ends
// in column 80, so the second (64) starts a line, and the 44 blanks after it
// would pass column 80.
std::string Banner() {
  return Frame() + kCrLf + std::string(kTitleLine) +
         std::string(kFirstCreditLine) + kCrLf +
         std::string(kSecondCreditLine) + kCrLf + std::string(44, ' ');
}

TEST(DriverOutput, RedirectedTheScreenIsPlainText) {
  ASSERT_EQ(kTitleLine.size(), 16u);
  ASSERT_EQ(kFirstCreditLine.size(), 64u)
      << "the expected bytes assume this length";
  ASSERT_EQ(kSecondCreditLine.size(), 64u)
      << "the expected bytes assume this length";
  const std::string blanks(44, ' ');
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {"the banner alone", {}, Banner()},
      // 44 blanks end in column 44; 28 more end in column 72.
      {"an unchanged message",
       {"VoriZuvided has NOT Changed."},
       Banner() + kCrLf + blanks + "VoriZuvided has NOT Changed."},
      {"a changed message",
       {"--border", "abc"},
       Banner() + kCrLf + blanks + "Using abc border file."},
      // 44 + 39 would pass column 80.
      {"a changed message too long for the line",
       {"--border", "twenty-byte-name.brd"},
       Banner() + kCrLf + blanks + kCrLf +
           "Using twenty-byte-name.brd border file."},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kDriver};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    testing::ProgramResult result = RunProgram(argv, dir.path());
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace borderwright
