#include "run/frame_message.h"

#include <cstddef>

#include "failure/text.h"
#include "run/run_files.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

namespace borderwright {

namespace {

// Body lines are set in a field of this many columns after the blank that
// follows the left edge; a longer line still gets one blank before the edge.
constexpr std::size_t kBodyWidth = 40;

// The counted copies of the border blocks run a single-precision counter, as
// the system always has: a count below 1 copies nothing, a fractional count
// its whole part.
void CopyBorderLines(float count) {
  for (float counter = 1.0f; counter <= count; counter += 1.0f) {
    WriteLine(channel::kNewFramedCopy, ReadLine(channel::kBorder));
  }
}

}  // namespace

void FrameMessage(const Text& message_directory, const Text& border_name,
                  const RunFileRules& rules) {
  const Text message_name = message_directory + Text(kMessageFileName);

  CloseAll();
  OpenChannel(message_name, channel::kFramedMessage, OpenMode::Input,
              rules.message);
  // The identity is taken as soon as the message is open, before any of it
  // is read: whatever the other program writes from here on, even while the
  // framing still reads, makes the write-back refuse to replace it.
  const FileIdentity message_as_read =
      ChannelFileIdentity(channel::kFramedMessage);
  const Text header = ReadField(channel::kFramedMessage);

  // The framed copy is written beside the old one and only takes its place
  // at the orderly close below, so a framing that fails keeps the last
  // framed copy (and with it the comparison of every later run).
  OpenReplacingChannel(Text(kFramedCopyName), channel::kNewFramedCopy, nullptr,
                       rules.message.trust);
  OpenChannel(border_name, channel::kBorder, OpenMode::Input, rules.border);
  const float top_count = ReadNumber(channel::kBorder);
  const float bottom_count = ReadNumber(channel::kBorder);

  WriteLine(channel::kNewFramedCopy, header);
  CopyBorderLines(top_count);

  const Text left_edge = ReadField(channel::kBorder);
  const Text right_edge = ReadField(channel::kBorder);

  // One framed line is built at a time in the same text, so a long message
  // costs no more memory than its longest line. A body line shorter than
  // the body width makes a framed line of fixed length that differs only in
  // the body's own bytes, so it is laid over that template.
  const Text prefix = left_edge + ' ';
  const Text template_line = prefix + Text(kBodyWidth, ' ') + right_edge;
  Text framed;
  while (AtEnd(channel::kFramedMessage) == 0) {
    const Text body = ReadLine(channel::kFramedMessage);
    if (body.size() < kBodyWidth) {
      framed.assign(template_line);
      framed.replace(prefix.size(), body.size(), body);
    } else {
      framed.assign(prefix);
      framed.append(body);
      framed.push_back(' ');
      framed.append(right_edge);
    }
    if (framed.size() > kMaxTextLength) {
      CheckTextLength(framed.size(), std::source_location::current());
    }
    WriteLine(channel::kNewFramedCopy, framed);
  }

  CopyBorderLines(bottom_count);
  CloseAll();

  // The message file too is replaced whole, and only while it is still the
  // file the framing read: a newer message written meanwhile stays.
  OpenReplacingChannel(message_name, channel::kNewMessage, &message_as_read,
                       rules.message.trust);
  OpenChannel(Text(kFramedCopyName), channel::kWrittenFramedCopy,
              OpenMode::Input, rules.message);
  while (AtEnd(channel::kWrittenFramedCopy) == 0) {
    WriteLine(channel::kNewMessage, ReadLine(channel::kWrittenFramedCopy));
  }
}

}  // namespace borderwright
