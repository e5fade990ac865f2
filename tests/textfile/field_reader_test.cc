// Covers: src/textfile/field_reader.cc, src/textfile/line_copy.cc,
//   src/textfile/number_syntax.cc, src/textfile/channel.h,
//   src/textfile/channel_table.cc, src/failure/text.cc

// Field, number and line reads on real files, each case read with several
// block sizes so that every byte of it once falls on a block boundary.

#include "textfile/field_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failure/text.h"
#include "support/channel_fixture.h"
#include "support/temp_dir.h"
#include "textfile/channel.h"
#include "textfile/channel_table.h"
#include "textfile/line_copy.h"

namespace borderwright {
namespace {

using testing::ExpectRunError;
using testing::ScopedTempDir;
using testing::WriteBytes;

constexpr std::size_t kBlockSizes[] = {1, 2, 3, 5, 512, 0};  // 0: the run's own

class FieldReaderTest : public testing::ChannelTest {};

// Every byte still to be read on an Input channel, through the same taking
// as the reads; shows where the next read starts.
std::string Rest(int channel) {
  std::string rest;
  ChannelState& open =
      ChannelForReading(channel, std::source_location::current());
  for (int byte; (byte = TakeByte(open, std::source_location::current())) !=
                 kEndOfData;) {
    rest += static_cast<char>(byte);
  }
  return rest;
}

// Runs a script of reads (F field, N number, L line, E AtEnd) and gives
// each result as text: fields and lines in «», numbers by %g, and the
// number of a run-time error, which ends the script.
std::vector<std::string> RunReads(const std::string& reads) {
  std::vector<std::string> results;
  for (char read : reads) {
    try {
      if (read == 'F') results.push_back("«" + ReadField(1) + "»");
      if (read == 'L') results.push_back("«" + ReadLine(1) + "»");
      if (read == 'E') results.push_back(std::to_string(AtEnd(1)));
      if (read == 'N') {
        char number[32];
        std::snprintf(number, sizeof number, "%g",
                      static_cast<double>(ReadNumber(1)));
        results.push_back(number);
      }
    } catch (const RunError& error) {
      results.push_back("RunError " + std::to_string(error.number()));
      break;
    }
  }
  return results;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::string reads;
  std::vector<std::string> values;
  std::string rest;  // what the next read starts with, to the end of data
};

void CheckCases(const std::vector<ReadCase>& cases) {
  for (const ReadCase& row : cases) {
    for (std::size_t block : kBlockSizes) {
      SetChannelBlockSize(block == 0 ? DefaultChannelBlockSize() : block);
      WriteBytes("case.txt", row.bytes);
      OpenChannel("case.txt", 1, OpenMode::Input);
      EXPECT_EQ(RunReads(row.reads), row.values)
          << row.name << ", block " << block;
      EXPECT_EQ(Rest(1), row.rest) << row.name << ", block " << block;
      CloseAll();
    }
  }
}

const std::string CRLF = "\r\n";

TEST_F(FieldReaderTest, WorkedExamples) {
  CheckCases({
      {.name = "numbers then next line",
       .bytes = "3,4\r\nnext\r\n",
       .reads = "NN",
       .values = {"3", "4"},
       .rest = "next\r\n"},
      {.name = "numbers then line",
       .bytes = "3,4\r\nnext\r\n",
       .reads = "NNL",
       .values = {"3", "4", "«next»"},
       .rest = ""},
      {.name = "space between numbers",
       .bytes = "2 5\r\n",
       .reads = "NN",
       .values = {"2", "5"},
       .rest = ""},
      {.name = "number then rest of line",
       .bytes = "2 lines\r\nx\r\n",
       .reads = "NL",
       .values = {"2", "«lines»"},
       .rest = "x\r\n"},
      {.name = "number eats letters",
       .bytes = "2lines\r\nx\r\n",
       .reads = "NL",
       .values = {"2", "«x»"},
       .rest = ""},
      {.name = "blanks around fields",
       .bytes = "  left  ,  right  \r\n",
       .reads = "FF",
       .values = {"«left»", "«right»"},
       .rest = ""},
      {.name = "quoted fields",
       .bytes = "\"| \",\"  |\"\r\n",
       .reads = "FF",
       .values = {"«| »", "«  |»"},
       .rest = ""},
      {.name = "field then lines",
       .bytes = "Hello, world\r\nline2\r\n",
       .reads = "FLL",
       .values = {"«Hello»", "« world»", "«line2»"},
       .rest = ""},
      {.name = "empty line",
       .bytes = "\r\nx\r\n",
       .reads = "F",
       .values = {"«»"},
       .rest = "x\r\n"},
      {.name = "trailing comma",
       .bytes = "abc,\r\ndef\r\n",
       .reads = "FFF",
       .values = {"«abc»", "«»", "«def»"},
       .rest = ""},
      {.name = "comma inside quotes",
       .bytes = "\"a, b\"  c\r\n",
       .reads = "FF",
       .values = {"«a, b»", "«c»"},
       .rest = ""},
      {.name = "tabs",
       .bytes = "\tabc\t \r\n",
       .reads = "F",
       .values = {"«abc\t»"},
       .rest = ""},
      {.name = "line feeds in a field",
       .bytes = "a\nb\n",
       .reads = "F",
       .values = {"«ab»"},
       .rest = ""},
      {.name = "line feeds in a line",
       .bytes = "a\nb\n",
       .reads = "L",
       .values = {"«a\nb\n»"},
       .rest = ""},
      {.name = "blanks only, field",
       .bytes = "   ",
       .reads = "F",
       .values = {"RunError 62"},
       .rest = ""},
      {.name = "blanks only, line",
       .bytes = "   ",
       .reads = "L",
       .values = {"«   »"},
       .rest = ""},
      {.name = "line then at end",
       .bytes = "x\r\n",
       .reads = "LE",
       .values = {"«x»", "-1"},
       .rest = ""},
      {.name = "carriage return alone",
       .bytes = "a\rb\r\n",
       .reads = "LL",
       .values = {"«a»", "«b»"},
       .rest = ""},
      {.name = "number stops at letters",
       .bytes = "12abc,7\r\n",
       .reads = "NN",
       .values = {"12", "7"},
       .rest = ""},
  });
}

TEST_F(FieldReaderTest, EdgeCases) {
  CheckCases({
      {.name = "number on an empty line",
       .bytes = "\r\n5\r\n",
       .reads = "N",
       .values = {"0"},
       .rest = "5\r\n"},
      {.name = "no line end at the end",
       .bytes = "a,b",
       .reads = "FFE",
       .values = {"«a»", "«b»", "-1"},
       .rest = ""},
      {.name = "read past the last line end",
       .bytes = "a\r\n",
       .reads = "FEF",
       .values = {"«a»", "-1", "RunError 62"},
       .rest = ""},
      {.name = "two line ends make an empty field",
       .bytes = "a\r\n\r\n",
       .reads = "FEFE",
       .values = {"«a»", "0", "«»", "-1"},
       .rest = ""},
      // Byte 26 ends the data for good: the line before it ends there.
      {.name = "byte 26 in the middle",
       .bytes = "ab\x1a"
                "cd\r\nef\r\n",
       .reads = "LEL",
       .values = {"«ab»", "-1", "RunError 62"},
       .rest = ""},
      {.name = "byte 26 first",
       .bytes = "\x1a"
                "abc",
       .reads = "E",
       .values = {"-1"},
       .rest = ""},
      {.name = "line feed files read as one field",
       .bytes = "one\ntwo\nthree,four\n",
       .reads = "FF",
       .values = {"«onetwothree»", "«four»"},
       .rest = ""},
      {.name = "unclosed quote runs to the end",
       .bytes = "\"ab\r\ncd,e\r\n",
       .reads = "F",
       .values = {"«ab\r\ncd,e\r\n»"},
       .rest = ""},
      {.name = "quoted digits are no number",
       .bytes = "\"12\"\r\n",
       .reads = "N",
       .values = {"0"},
       .rest = ""},
      // A carriage return after line feeds ends nothing: the line keeps it.
      {.name = "carriage return after a line feed",
       .bytes = "a\n\rb\r\nc",
       .reads = "L",
       .values = {"«a\n\rb»"},
       .rest = "c"},
      {.name = "carriage return after a line feed, field",
       .bytes = "a\n\rb\r\nc",
       .reads = "F",
       .values = {"«ab»"},
       .rest = "c"},
      {.name = "byte 0 is dropped",
       .bytes = std::string("a\0b,c\0", 6) + CRLF,
       .reads = "FF",
       .values = {"«ab»", "«c»"},
       .rest = ""},
      {.name = "blanks after a closing quote",
       .bytes = "\"a\"   \r\nb",
       .reads = "F",
       .values = {"«a»"},
       .rest = "b"},
      {.name = "text after a closing quote",
       .bytes = "\"a\" b,c",
       .reads = "FF",
       .values = {"«a»", "«b»"},
       .rest = "c"},
      {.name = "quote not first is ordinary",
       .bytes = "a\"b\",c",
       .reads = "F",
       .values = {"«a\"b\"»"},
       .rest = "c"},
      {.name = "quote after a tab starts the value",
       .bytes = "\t\"a,b",
       .reads = "F",
       .values = {"«a»"},
       .rest = "b"},
      {.name = "line keeps quotes and commas",
       .bytes = "  \"a\", b \r\n",
       .reads = "L",
       .values = {"«  \"a\", b »"},
       .rest = ""},
      {.name = "numbers separated by blanks",
       .bytes = "1   2 ,3\r\n",
       .reads = "NNN",
       .values = {"1", "2", "3"},
       .rest = ""},
      {.name = "empty file",
       .bytes = "",
       .reads = "ELN",
       .values = {"-1", "RunError 62"},
       .rest = ""},
  });
}

// Runs of ordinary bytes are scanned many at a time; a byte that needs a
// decision must be seen at any place after such a run. Each case is read
// after runs of 1 to 40 bytes; @ in a value stands for the run.
TEST_F(FieldReaderTest, DecisionBytesAfterLongRuns) {
  struct LongRunCase {
    const char* name;
    char fill;
    std::string before, after, reads;
    std::vector<std::string> values;
  };
  const LongRunCase cases[] = {
      {"comma", 'a', "", ",b\r\n", "FF", {"«@»", "«b»"}},
      {"carriage return alone", 'a', "", "\rb\r\n", "FF", {"«@»", "«b»"}},
      {"line feed, field", 'a', "", "\nb\r\n", "F", {"«@b»"}},
      {"line feed, line", 'a', "", "\nb\r\n", "L", {"«@\nb»"}},
      {"byte 0", 'a', "", std::string("\0b,c", 4), "FF", {"«@b»", "«c»"}},
      {"byte 26",
       'a',
       "",
       "\x1a"
       "b,c",
       "LE",
       {"«@»", "-1"}},
      {"closing quote", 'a', "\"", "\" ,b", "FF", {"«@»", "«b»"}},
      {"comma inside quotes", 'a', "\"", ",b\",c", "FF", {"«@,b»", "«c»"}},
      {"blank ends a number", '0', "", " 7\r\n", "NN", {"0", "7"}},
      {"blank inside a field", 'a', "", " b,c", "FF", {"«@ b»", "«c»"}},
  };
  std::vector<ReadCase> rows;
  std::vector<std::string> names;
  names.reserve(std::size(cases) * 40);
  for (const LongRunCase& c : cases) {
    for (std::size_t length = 1; length <= 40; ++length) {
      const std::string run(length, c.fill);
      std::vector<std::string> values = c.values;
      for (std::string& value : values) {
        if (std::size_t at = value.find('@'); at != std::string::npos)
          value.replace(at, 1, run);
      }
      names.push_back(std::string(c.name) + " after " + std::to_string(length));
      rows.push_back({.name = names.back().c_str(),
                      .bytes = c.before + run + c.after,
                      .reads = c.reads,
                      .values = values,
                      .rest = ""});
    }
  }
  CheckCases(rows);
}

TEST_F(FieldReaderTest, LongestFieldAndLine) {
  const std::string longest(32766, 'x');
  for (std::size_t block : {std::size_t{7}, DefaultChannelBlockSize()}) {
    SetChannelBlockSize(block);
    // No limit of 255: the whole 32,766 bytes come back, and then the next.
    WriteBytes("long.txt",
               longest + "," + longest + "\r\n" + longest + "\r\nz");
    OpenChannel("long.txt", 1, OpenMode::Input);
    EXPECT_EQ(ReadField(1), longest);
    EXPECT_EQ(ReadField(1), longest);
    EXPECT_EQ(ReadLine(1), longest);
    EXPECT_EQ(ReadLine(1), "z");
    CloseAll();

    WriteBytes("long.txt", longest + "yz\r\n");
    OpenChannel("long.txt", 1, OpenMode::Input);
    ExpectRunError(
        5, [] { ReadLine(1); }, "line");
    EXPECT_EQ(Rest(1), "z\r\n") << "the failing byte was taken";
    CloseAll();
    OpenChannel("long.txt", 1, OpenMode::Input);
    ExpectRunError(
        5, [] { ReadField(1); }, "field");
    CloseAll();
  }
}

// Copies the lines of `bytes` on channel 1 to channel 2 with `copy`, in
// blocks of `block` bytes; gives the copy, and the number of the run-time
// error that ended it (0 for none).
std::pair<std::string, int> CopyOf(const std::string& bytes, std::size_t block,
                                   const std::function<void()>& copy) {
  SetChannelBlockSize(block);
  WriteBytes("from.txt", bytes);
  OpenChannel("from.txt", 1, OpenMode::Input);
  OpenChannel("to.txt", 2, OpenMode::Output);
  int error = 0;
  try {
    copy();
  } catch (const RunError& failure) {
    error = failure.number();
  }
  CloseAll();
  return {testing::ReadBytes("to.txt"), error};
}

struct CopyCase {
  std::string name;
  std::string bytes;
};

// What the copies of lines must copy as the line loop does: lines a copy
// takes in bulk, and lines it leaves to a read of their own, near one
// another and deep in a block.
std::vector<CopyCase> CopyCases() {
  const std::string longest(32766, 'x');
  std::string varied;  // every length up to beyond a line's padding
  for (std::size_t length = 0; length < 130; ++length)
    varied += std::string(length, static_cast<char>('a' + length % 26)) + CRLF;
  std::string tabbed;  // control bytes that end no line, in long lines
  for (std::size_t length = 0; length < 120; length += 3)
    tabbed += std::string(length, 'a') +
              "\t\x01\x19"
              "b\x0c\r\n";
  std::string deep;  // the bytes that need a decision, after long runs
  for (const std::string& special :
       {std::string(1, '\0'), std::string("\r"), std::string("\n")}) {
    for (std::size_t length = 0; length < 70; length += 3)
      deep += std::string(length, 'd') + special + "e" + CRLF +
              std::string(50, 'f') + CRLF;
  }
  return {
      {"plain lines", "one\r\n\r\nthree\r\n"},
      {"lines of every length", varied},
      {"lines with control bytes", tabbed},
      {"no line end at the end", "one\r\ntwo"},
      {"carriage returns alone", "a\rb\r\rc\r\n"},
      {"line feeds alone, and one before a carriage return",
       "a\nb\r\nc\n\r\nd\r\n"},
      // each before a line feed, which ends no line
      {"bytes 0 and 26", std::string("a\0\nb\r\nc\r\n\x1a\nd\r\n", 14)},
      {"bytes 0, carriage returns and line feeds alone after long lines", deep},
      {"byte 26 after long lines", varied + "xyz\x1a" + varied},
      {"the longest line", "a\r\n" + longest + "\r\nb\r\n"},
      {"a line too long", "a\r\n" + longest + "y\r\nb\r\n"},
      // padded by the long edges below, to the longest text and beyond it
      {"lines of 32,758 and 32,759 bytes",
       std::string(32758, 'v') + CRLF + std::string(32759, 'w') + CRLF},
      {"nothing", ""},
  };
}

constexpr std::size_t kCopyBlockSizes[] = {1, 3, 7, 64, 512, 0};

// The steps of a copy loop, each at a place of its own.
const LineCopySteps kCopySteps = {.end_test = std::source_location::current(),
                                  .read = std::source_location::current(),
                                  .write = std::source_location::current()};

// Plain lines are copied in bulk, everything else line by line: the copy
// is the loop's, byte for byte, wherever the blocks end.
TEST_F(FieldReaderTest, CopyLinesCopiesAsTheLineLoopDoes) {
  for (const CopyCase& c : CopyCases()) {
    for (std::size_t block : kCopyBlockSizes) {
      if (block == 0) block = DefaultChannelBlockSize();
      EXPECT_EQ(CopyOf(c.bytes, block, [] { CopyLines(1, 2, kCopySteps); }),
                CopyOf(c.bytes, block,
                       [] {
                         while (AtEnd(1) == 0) WriteLine(2, ReadLine(1));
                       }))
          << c.name << ", block " << block;
    }
  }
}

// Lines that lie whole in the buffer are padded where they lie, everything
// else after a read of its own: the copy is the loop's, byte for byte,
// wherever the blocks of either file end.
TEST_F(FieldReaderTest, CopyPaddedLinesCopiesAsTheLineLoopDoes) {
  const struct {
    const char* name;
    LinePadding padding;
  } paddings[] = {
      {"framed",
       {.before = "| ",
        .width = 40,
        .least_blanks = 1,
        .after = "|",
        .joining = std::source_location::current()}},
      {"unpadded", {}},
      // more blanks than the width leaves, for the shorter lines too
      {"least beyond the width",
       {.before = "<",
        .width = 3,
        .least_blanks = 5,
        .after = ">>",
        .joining = std::source_location::current()}},
      // nine bytes around every line: lines of 32,758 and 32,759 bytes
      // become the longest text and one byte more
      {"long edges",
       {.before = "[[[[[[[[",
        .after = "]",
        .joining = std::source_location::current()}},
  };
  const std::vector<CopyCase> cases = CopyCases();
  for (const auto& p : paddings) {
    const LinePadding& padding = p.padding;
    const auto loop = [&] {
      while (AtEnd(1) == 0) {
        const std::string line = ReadLine(1);
        const std::size_t blanks =
            line.size() + padding.least_blanks < padding.width
                ? padding.width - line.size()
                : padding.least_blanks;
        const std::string padded = std::string(padding.before) + line +
                                   std::string(blanks, ' ') +
                                   std::string(padding.after);
        CheckTextLength(padded.size(), std::source_location::current());
        WriteLine(2, padded);
      }
    };
    for (const CopyCase& c : cases) {
      for (std::size_t block : kCopyBlockSizes) {
        if (block == 0) block = DefaultChannelBlockSize();
        EXPECT_EQ(CopyOf(c.bytes, block,
                         [&] { CopyPaddedLines(1, 2, padding, kCopySteps); }),
                  CopyOf(c.bytes, block, loop))
            << p.name << ", " << c.name << ", block " << block;
      }
    }
  }
}

// The Output channel is looked at only once a line has been read for it,
// as the loop's WriteLine looks at it; each step fails at its own place.
TEST_F(FieldReaderTest, CopyPaddedLinesLooksAtTheOutputAfterEachRead) {
  WriteBytes("in.txt", "");
  OpenChannel("in.txt", 3, OpenMode::Input);
  const std::source_location joining = std::source_location::current();
  const struct {
    const char* name;
    std::string bytes;
    int from;
    int to;
    int error;
    const std::source_location* step;
  } cases[] = {
      {"nothing to copy", "", 1, 9, 0, nullptr},
      {"input not open", "a\r\n", 8, 9, 52, &kCopySteps.end_test},
      {"output not open", "a\r\n", 1, 9, 52, &kCopySteps.write},
      {"output open for Input", "a\r\n", 1, 3, 54, &kCopySteps.write},
      {"the line too long padded fails first", std::string(32766, 'x') + CRLF,
       1, 9, 5, &joining},
      {"the line too long to read fails first", std::string(32767, 'x') + CRLF,
       1, 9, 5, &kCopySteps.read},
  };
  for (const auto& c : cases) {
    WriteBytes("from.txt", c.bytes);
    OpenChannel("from.txt", 1, OpenMode::Input);
    try {
      CopyPaddedLines(c.from, c.to,
                      {.before = "|", .after = "|", .joining = joining},
                      kCopySteps);
      EXPECT_EQ(c.error, 0) << c.name;
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), c.error) << c.name;
      ASSERT_NE(c.step, nullptr) << c.name;
      EXPECT_EQ(error.where().line(), c.step->line()) << c.name;
    }
    CloseChannel(1);
  }
}

TEST_F(FieldReaderTest, ChannelSelection) {
  WriteBytes("out.txt", "");
  OpenChannel("out.txt", 2, OpenMode::Output);
  struct Case {
    const char* name;
    int channel;
    int error;
  } cases[] = {
      {"channel 0", 0, 52},
      {"channel 256", 256, 52},
      {"not open", 3, 52},
      {"open for Output", 2, 62},
  };
  for (const Case& row : cases) {
    ExpectRunError(
        row.error, [&] { ReadField(row.channel); }, row.name);
    ExpectRunError(
        row.error, [&] { ReadNumber(row.channel); }, row.name);
    ExpectRunError(
        row.error, [&] { ReadLine(row.channel); }, row.name);
  }
}

TEST_F(FieldReaderTest, FailureNamesTheCaller) {
  WriteBytes("empty.txt", "");
  OpenChannel("empty.txt", 1, OpenMode::Input);
  const int line = __LINE__ + 2;
  try {
    ReadLine(1);
    ADD_FAILURE() << "no run-time error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 62);
    EXPECT_EQ(static_cast<int>(error.where().line()), line);
    EXPECT_NE(
        std::string(error.where().file_name()).find("field_reader_test.cc"),
        std::string::npos);
  }
}

}  // namespace
}  // namespace borderwright
