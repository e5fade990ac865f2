#include "textfile/field_reader.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "failure/messages.h"
#include "failure/run_error.h"
#include "textfile/channel.h"
#include "textfile/line_scan.h"
#include "textfile/number_syntax.h"

namespace borderwright {

namespace {

constexpr int kNoStop = -2;

enum class ScanKind { Field, Number, Line };

class Scanner {
 public:
  Scanner(ChannelState& channel, ScanKind kind,
          const std::source_location& where)
      : channel_(channel),
        kind_(kind),
        where_(where),
        collected_(channel.collected) {}

  // Collects one item as ScanText does, leaving the read position just
  // after the last byte it took.
  const Text& Run() {
    collected_.clear();
    int byte = Take();
    if (byte == kEndOfData) RaiseReading(error::kInputPastEndOfFile);
    if (kind_ != ScanKind::Line) {
      while (byte == ' ') {
        byte = Take();
        if (byte == kEndOfData) RaiseReading(error::kInputPastEndOfFile);
      }
    }
    int stop_one = kNoStop, stop_two = kNoStop;
    if (kind_ == ScanKind::Field) {
      stop_one = stop_two = ',';
    } else if (kind_ == ScanKind::Number) {
      stop_one = ' ';
      stop_two = ',';
    }
    bool quoted = false;
    if (kind_ == ScanKind::Field && byte == kQuote) {
      quoted = true;
      Keep(static_cast<char>(kQuote));
      stop_one = stop_two = kQuote;
      byte = Take();
      if (byte == kEndOfData) return AfterStop(kEndOfData);
    }

    for (;;) {
      if (!quoted && byte == kCarriageReturn) return LineEnd();
      if (!quoted && byte == kLineFeed) {
        byte = AfterBareLineFeeds();
        if (byte == kEndOfData) return AfterStop(kEndOfData);
        continue;
      }
      if (byte == stop_one || byte == stop_two) return AfterStop(byte);
      // An ordinary byte is put back and kept with the run that follows it;
      // a byte 0 is dropped, and a byte 26 (only a device gives one) kept
      // here, since the run stops at both.
      if (byte == kEndMark) {
        Keep(static_cast<char>(byte));
      } else if (byte != 0) {
        PutBack(channel_);
      }
      byte = TakeRun(quoted);
      if (byte == kEndOfData) return AfterStop(kEndOfData);
    }
  }

 private:
  // Takes what follows a line feed that no carriage return came before: such
  // line feeds end nothing, and neither does a carriage return right after
  // them. Returns the first byte after them, or the end of the data.
  int AfterBareLineFeeds() {
    if (channel_.witness != nullptr) channel_.witness->bare_line_feeds = true;
    for (;;) {
      if (kind_ != ScanKind::Field) Keep(static_cast<char>(kLineFeed));
      int byte = Take();
      if (byte == kEndOfData) return kEndOfData;
      if (byte == kLineFeed) continue;
      if (byte == kCarriageReturn) {
        if (kind_ == ScanKind::Line) Keep(static_cast<char>(kCarriageReturn));
        byte = Take();
      }
      return byte;
    }
  }

  // Takes the run of ordinary bytes of the item's kind, keeping them.
  int TakeRun(bool quoted) {
    if (quoted) return TakeKeeping<QuotedBytes>();
    if (kind_ == ScanKind::Field) return TakeKeeping<FieldBytes>();
    if (kind_ == ScanKind::Number) return TakeKeeping<NumberBytes>();
    return TakeKeeping<LineBytes>();
  }

  [[noreturn]] void RaiseReading(int number) {
    Raise(number, where_, FileContextOf(channel_, FileAction::Reading, 0));
  }

  // Keeps bytes as `keep` does; out of memory is "Out of string space".
  template <class Keep>
  void OrOutOfMemoryReading(Keep&& keep) {
    OrOutOfMemory(
        error::kOutOfStringSpace, where_, std::forward<Keep>(keep),
        [&] { return FileContextOf(channel_, FileAction::Reading, 0); });
  }

  int Take() { return TakeByte(channel_, where_); }

  void Keep(char byte) {
    if (collected_.size() == kMaxCollected)
      RaiseReading(error::kIllegalFunctionCall);
    OrOutOfMemoryReading([&] { collected_ += byte; });
  }

  // Takes bytes, keeping every one outside `Special`, and returns the first
  // one inside it (already taken) or the end of the data. This is the scan's
  // hot loop: it runs over the buffer without a call per byte.
  template <typename Special>
  int TakeKeeping() {
    for (;;) {
      if (!channel_.more_data) return kEndOfData;
      if (channel_.position == channel_.fill && !Refill(channel_, where_))
        return kEndOfData;
      const unsigned char* buffer =
          reinterpret_cast<unsigned char*>(channel_.buffer.get());
      const unsigned char* begin = buffer + channel_.position;
      const unsigned char* end = buffer + channel_.fill;
      const unsigned char* at = Special::FindFirst(begin, end);
      std::size_t run = static_cast<std::size_t>(at - begin);
      if (run > 0) {
        if (collected_.size() + run > kMaxCollected) {
          // The byte that would have been the first too many has been taken.
          channel_.position += kMaxCollected - collected_.size() + 1;
          RaiseReading(error::kIllegalFunctionCall);
        }
        OrOutOfMemoryReading([&] {
          collected_.append(reinterpret_cast<const char*>(begin), run);
        });
        channel_.position += run;
      }
      if (at != end) return Take();
    }
  }

  // After a stop byte or the end of the data: blanks up to a comma or a
  // line end belong to this item.
  const Text& AfterStop(int stop) {
    if (stop == ',') return Finish();
    for (;;) {
      int byte = Take();
      if (byte == kEndOfData || byte == ',') return Finish();
      if (byte == ' ') continue;
      if (byte == kCarriageReturn) return LineEnd();
      PutBack(channel_);
      return Finish();
    }
  }

  // After a carriage return: a line feed straight after it is part of the
  // line end. A device gives its bytes as they are typed, so the carriage
  // return alone must do.
  const Text& LineEnd() {
    if (!channel_.device_name) {
      int byte = Take();
      if (byte != kEndOfData && byte != kLineFeed) PutBack(channel_);
    }
    return Finish();
  }

  const Text& Finish() const { return collected_; }

  ChannelState& channel_;
  const ScanKind kind_;
  const std::source_location& where_;
  Text& collected_;
};

bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

Text FieldValue(const Text& collected) {
  std::size_t start = 0;
  while (start < collected.size() && IsLeadingBlank(collected[start])) ++start;
  std::size_t end = collected.size();
  if (start < collected.size() &&
      collected[start] == static_cast<char>(kQuote)) {
    ++start;
    end = collected.find(static_cast<char>(kQuote), start);
    if (end == Text::npos) end = collected.size();
  } else {
    while (end > start && collected[end - 1] == ' ') --end;
  }
  return collected.substr(start, end - start);
}

// One item of a read: the bytes kept up to its stop pair or line end.
// The bytes are collected in the channel's own space, which keeps its
// memory from read to read: only a value too long to be held inline costs
// an allocation.
const Text& ScanText(ChannelState& channel, ScanKind kind,
                     const std::source_location& where) {
  return Scanner(channel, kind, where).Run();
}

// A quoted field: up to the closing quote, then blanks up to a comma or a
// line end, or up to the byte that the next read starts with.
bool ReadQuotedFast(ChannelState& channel, const char* quote, Text& value) {
  const char* buffer = channel.buffer.get();
  const char* end = buffer + channel.fill;
  const char* start = quote + 1;
  const char* close = reinterpret_cast<const char*>(
      QuotedBytes::FindFirst(reinterpret_cast<const unsigned char*>(start),
                             reinterpret_cast<const unsigned char*>(end)));
  if (close == end || *close != static_cast<char>(kQuote) ||
      static_cast<std::size_t>(close - quote) > kMaxCollected) {
    return false;
  }
  const char* next = close + 1;
  while (next != end && *next == ' ') ++next;
  if (next == end) return false;
  if (*next == ',') {
    ++next;
  } else if (*next == static_cast<char>(kCarriageReturn)) {
    if (next + 1 == end) return false;
    next = PastLineEnd(next);
  } else if (*next == static_cast<char>(kEndMark)) {
    return false;
  }
  value.assign(start, close);
  channel.position = static_cast<std::size_t>(next - buffer);
  return true;
}

bool ReadFieldFast(ChannelState& channel, Text& value) {
  if (!InBuffer(channel)) return false;
  const char* buffer = channel.buffer.get();
  const char* end = buffer + channel.fill;
  const char* start = buffer + channel.position;
  while (start != end && *start == ' ') ++start;
  if (start == end || *start == '\t') return false;
  if (*start == static_cast<char>(kQuote))
    return ReadQuotedFast(channel, start, value);
  const char* stop = reinterpret_cast<const char*>(
      FieldBytes::FindFirst(reinterpret_cast<const unsigned char*>(start),
                            reinterpret_cast<const unsigned char*>(end)));
  if (stop == end || static_cast<std::size_t>(stop - start) > kMaxCollected)
    return false;
  const char* next;
  if (*stop == ',') {
    next = stop + 1;
  } else if (*stop == static_cast<char>(kCarriageReturn) && stop + 1 != end) {
    next = PastLineEnd(stop);
  } else {
    return false;
  }
  const char* last = stop;
  while (last != start && last[-1] == ' ') --last;
  value.assign(start, last);
  channel.position = static_cast<std::size_t>(next - buffer);
  return true;
}

// A line that lies whole in the buffer, ended by a CR LF that is there too,
// taken where it lies.
bool LineInBuffer(ChannelState& channel, std::string_view& line) {
  if (!InBuffer(channel)) return false;
  const char* buffer = channel.buffer.get();
  const char* end = buffer + channel.fill;
  const char* start = buffer + channel.position;
  const char* stop = reinterpret_cast<const char*>(
      LineBytes::FindFirst(reinterpret_cast<const unsigned char*>(start),
                           reinterpret_cast<const unsigned char*>(end)));
  if (!EndsWholeLine(start, stop, end)) return false;
  line = std::string_view(start, static_cast<std::size_t>(stop - start));
  channel.position = static_cast<std::size_t>(PastLineEnd(stop) - buffer);
  return true;
}

}  // namespace

Text ReadField(int channel, std::source_location where) {
  ChannelState& open = ChannelForReading(channel, where);
  Text value;
  const bool fast = OrOutOfMemory(error::kOutOfStringSpace, where,
                                  [&] { return ReadFieldFast(open, value); });
  if (fast) return value;
  const Text& collected = ScanText(open, ScanKind::Field, where);
  return OrOutOfMemory(error::kOutOfStringSpace, where,
                       [&] { return FieldValue(collected); });
}

float ReadNumber(int channel, std::source_location where) {
  ChannelState& open = ChannelForReading(channel, where);
  const Text& collected = ScanText(open, ScanKind::Number, where);
  return OrOutOfMemory(error::kOutOfStringSpace, where, [&] {
    try {
      const NumberField number = NumberOf(collected, where);
      if (!number.has_digit && open.witness != nullptr)
        open.witness->number_without_digit = true;
      return number.value;
    } catch (const RunError& error) {
      // The number's own syntax knows no file; the diagnostic names it.
      Raise(error.number(), error.where(),
            FileContextOf(open, FileAction::Reading, 0));
    }
  });
}

std::string_view ReadLineView(int channel, std::source_location where) {
  ChannelState& open = ChannelForReading(channel, where);
  std::string_view line;
  if (LineInBuffer(open, line)) return line;
  return ScanText(open, ScanKind::Line, where);
}

Text ReadLine(int channel, std::source_location where) {
  const std::string_view line = ReadLineView(channel, where);
  return OrOutOfMemory(error::kOutOfStringSpace, where,
                       [&] { return Text(line); });
}

bool ReadStartsLine(int channel, std::source_location where) {
  const ChannelState& open = ChannelForReading(channel, where);
  const int last =
      open.position > 0
          ? static_cast<unsigned char>(open.buffer[open.position - 1])
          : open.byte_before_buffer;
  return last == -1 || last == kCarriageReturn || last == kLineFeed;
}

}  // namespace borderwright
