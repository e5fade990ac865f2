#include "run/frame_message.h"

#include <cstddef>
#include <source_location>
#include <string_view>

#include "failure/text.h"
#include "run/run_files.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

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
void CopyBorderLines(float count, const BlockCopySteps& steps) {
  for (float counter = 1.0f; counter <= count; counter += 1.0f) {
    WriteLine(channel::kNewFramedCopy,
              {ReadLineView(channel::kBorder, steps.read)}, steps.write);
  }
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
  CopyBorderLines(top_count, {.read = std::source_location::current(),
                              .write = std::source_location::current()});

  const Text left_edge = ReadField(channel::kBorder);
  const Text right_edge = ReadField(channel::kBorder);

  // Neither a body line nor its framed line is made as a text of its own:
  // each body line is taken where the read finds it and goes to the framed
  // copy between the edges, in pieces. A long message costs no more memory
  // than its longest line and no allocation per line.
  const Text prefix = left_edge + ' ';
  CopyPaddedLines(channel::kFramedMessage, channel::kNewFramedCopy,
                  {.before = prefix,
                   .width = kBodyWidth,
                   .least_blanks = 1,
                   .after = right_edge,
                   .joining = std::source_location::current()},
                  {.end_test = std::source_location::current(),
                   .read = std::source_location::current(),
                   .write = std::source_location::current()});

  CopyBorderLines(bottom_count, {.read = std::source_location::current(),
                                 .write = std::source_location::current()});
  CloseAll();

  // The message file too is replaced whole, and only while it is still the
  // file the framing read: a newer message written meanwhile stays.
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

}  // namespace borderwright
