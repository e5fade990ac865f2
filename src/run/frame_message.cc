#include "run/frame_message.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "failure/text.h"
#include "run/run_files.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"
#include "textfile/line_copy.h"

namespace borderwright {

namespace {

// Where the read and the write of a border block's copy stand in the
// framing, so that each block's read and write fail at addresses of their
// own: a short top block, a short bottom block and a full disk while either
// is written all report apart.
struct BlockCopySteps {
  std::source_location read;
  std::source_location write;
};

// The counted copies of the border blocks run a single-precision counter, as
// the system always has: a count below 1 copies nothing, a fractional count
// its whole part.
// Each line's width goes to `widths`.
void CopyBorderLines(float count, BlockWidths& widths,
                     const BlockCopySteps& steps) {
  for (float counter = 1.0f; counter <= count; counter += 1.0f) {
    const std::string_view line = ReadLineView(channel::kBorder, steps.read);
    widths.Count(line.size());
    WriteLine(channel::kNewFramedCopy, {line}, steps.write);
  }
}

// The lines with more than blanks in `bytes`.
std::uint64_t LinesWithMoreThanBlanks(std::string_view bytes) {
  std::uint64_t lines = 0;
  bool counted = false;
  for (const char byte : bytes) {
    if (byte == '\r') {
      counted = false;
    } else if (byte != ' ' && byte != '\n' && !counted) {
      counted = true;
      ++lines;
    }
  }
  return lines;
}

// The line of the message file (from 1) that the first body line is on,
// after the header's field was read: the header's own line ends, kept when
// it is quoted, and the one it ended at.
std::uint64_t FirstBodyLine(const Text& header) {
  return 1 +
         static_cast<std::uint64_t>(
             std::count(header.begin(), header.end(), '\r')) +
         (ReadStartsLine(channel::kFramedMessage) ? 1 : 0);
}

// Neither a body line nor its framed line is made as a text of its own:
// each body line is taken where the read finds it and goes to the framed
// copy between the edges, in pieces. A long message costs no more memory
// than its longest line and no allocation per line.
void FrameBody(const Text& left_edge, const Text& right_edge,
               FramingRecord& framing) {
  const Text prefix = left_edge + ' ';
  CopyPaddedLines(channel::kFramedMessage, channel::kNewFramedCopy,
                  {.before = prefix,
                   .width = kBodyWidth,
                   .least_blanks = 1,
                   .after = right_edge,
                   .joining = std::source_location::current(),
                   .lengths = &framing.body},
                  {.end_test = std::source_location::current(),
                   .read = std::source_location::current(),
                   .write = std::source_location::current()});
  framing.body_copied = true;
}

// The message file too is replaced whole, and only while it is still the
// file the framing read: a newer message written meanwhile stays.
void WriteBack(const Text& message_name, const FileIdentity& message_as_read,
               const RunFileRules& rules, RunRecord& record) {
  OpenRunReplacement(record, FileRole::MessageFile, message_name,
                     channel::kNewMessage, message_as_read,
                     rules.message.trust);
  OpenRunFile(record, FileRole::FramedCopy, Text(kFramedCopyName),
              channel::kWrittenFramedCopy, OpenMode::Input, rules.message);
  CopyLines(channel::kWrittenFramedCopy, channel::kNewMessage,
            {.end_test = std::source_location::current(),
             .read = std::source_location::current(),
             .write = std::source_location::current()});
}

}  // namespace

void FrameMessage(const Text& message_directory, const Text& border_name,
                  const RunFileRules& rules, RunRecord& record) {
  const Text message_name = message_directory + Text(kMessageFileName);

  CloseAll();
  OpenRunFile(record, FileRole::MessageFile, message_name,
              channel::kFramedMessage, OpenMode::Input, rules.message);
  // The identity is taken as soon as the message is open, before any of it
  // is read: whatever the other program writes from here on, even while the
  // framing still reads, makes the write-back refuse to replace it.
  const FileIdentity message_as_read =
      ChannelFileIdentity(channel::kFramedMessage);
  const Text header = ReadField(channel::kFramedMessage);
  FramingRecord& framing = record.framing;
  framing.first_body_line = FirstBodyLine(header);

  // The framed copy is written beside the old one and only takes its place
  // at the orderly close below, so a framing that fails keeps the last
  // framed copy (and with it the comparison of every later run).
  OpenRunReplacement(record, FileRole::FramedCopy, Text(kFramedCopyName),
                     channel::kNewFramedCopy, std::nullopt,
                     rules.message.trust);
  OpenRunFile(record, FileRole::BorderFile, border_name, channel::kBorder,
              OpenMode::Input, rules.border);
  const float top_count = ReadNumber(channel::kBorder);
  const float bottom_count = ReadNumber(channel::kBorder);

  WriteLine(channel::kNewFramedCopy, header);
  CopyBorderLines(top_count, framing.top,
                  {.read = std::source_location::current(),
                   .write = std::source_location::current()});

  const Text left_edge = ReadField(channel::kBorder);
  const Text right_edge = ReadField(channel::kBorder);
  framing.body_line_width =
      left_edge.size() + 1 + kBodyWidth + right_edge.size();

  FrameBody(left_edge, right_edge, framing);

  CopyBorderLines(bottom_count, framing.bottom,
                  {.read = std::source_location::current(),
                   .write = std::source_location::current()});
  // Only what the border file's reads already hold: looking further would
  // wait on a FIFO or a device, and read what the frame does not use.
  framing.lines_after_bottom =
      LinesWithMoreThanBlanks(HeldUnread(channel::kBorder));
  CloseAll();

  WriteBack(message_name, message_as_read, rules, record);
}

}  // namespace borderwright
