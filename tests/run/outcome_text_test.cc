// Covers: src/console/banner.cc, src/run/run_sequence.cc,
//   src/console/plain_output.cc

// The status line of a changed run is cleared before its outcome text is
// made: a border name too long for any text fails with the cleared row
// already shown, and nothing written.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/program_run.h"
#include "support/report.h"
#include "support/temp_dir.h"

namespace borderwright {
namespace {

using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

TEST(OutcomeTextTest, TooLongToMakeFailsAfterTheStatusLineIsCleared) {
  ScopedTempDir dir;
  // 32,750 bytes read as a field; with "Using " and " border file." the
  // outcome would be longer than any text may be.
  WriteBytes("TOLP.CFG", "msgs\r\n" + std::string(32750, 'b') + "\r\n");
  WriteBytes("msgs/auto.msg", "New\r\n");
  WriteBytes("auto.tmp", "Old\r\n");
  const testing::ProgramResult result = testing::RunBorderwright(dir.path());

  const std::optional<testing::Report> report =
      testing::FindReport(result.output);
  ASSERT_TRUE(report.has_value()) << result.output.substr(0, 2000);
  EXPECT_EQ(report->text, "Illegal function call");
  EXPECT_FALSE(report->address.empty()) << "not in the report's form";
  const std::size_t at = report->offset;
  const std::string blanks(44, ' ');
  // Redirected, the banner's empty status line and the second one, printed
  // on the same row again, stand on two lines of their own.
  EXPECT_TRUE(result.output.substr(0, at).ends_with(blanks + "\r\n" + blanks))
      << result.output.substr(at > 200 ? at - 200 : 0, 200);
  EXPECT_EQ(ReadBytes("msgs/auto.msg"), "New\r\n");
  EXPECT_EQ(ReadBytes("auto.tmp"), "Old\r\n");
}

}  // namespace
}  // namespace borderwright
