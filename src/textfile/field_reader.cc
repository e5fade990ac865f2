#include "textfile/field_reader.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failure/messages.h"
#include "failure/run_error.h"
#include "textfile/channel.h"
#include "textfile/number_syntax.h"

namespace borderwright {

namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kQuote = '"';
constexpr int kNoStop = -2;

// The longest field or line the reads collect.
constexpr std::size_t kMaxCollected = 32766;

enum class ScanKind { Field, Number, Line };

// The bytes that need a decision in the scan, for each kind of item; every
// other byte is simply kept, so runs of them are found in the buffer a block
// of 16 at a time and copied in one go. Byte 0 is dropped and byte 26 may
// end the data (TakeByte decides), so both are always in the set.
template <unsigned char... Bytes>
struct ByteSet {
  static const unsigned char* FindFirst(const unsigned char* at,
                                        const unsigned char* end) {
#if defined(__SSE2__)
    // Four blocks at a time while there is room: most lines and fields end
    // within 64 bytes, so the loop is left on its first round, and a branch
    // per block would guess wrong at nearly every item.
    while (end - at >= 64) {
      const std::uint64_t mask = Mask(at) | Mask(at + 16) << 16 |
                                 Mask(at + 32) << 32 | Mask(at + 48) << 48;
      if (mask != 0) return at + __builtin_ctzll(mask);
      at += 64;
    }
    while (end - at >= 16) {
      const std::uint64_t mask = Mask(at);
      if (mask != 0) return at + __builtin_ctzll(mask);
      at += 16;
    }
#endif
    while (at != end && !((*at == 0) || ... || (*at == Bytes))) ++at;
    return at;
  }

#if defined(__SSE2__)
  // One bit for each of the 16 bytes at `at` that is in the set.
  static std::uint64_t Mask(const unsigned char* at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hits =
        (_mm_cmpeq_epi8(chunk, _mm_set1_epi8(0)) | ... |
         _mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(Bytes))));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
  }
#endif
};

using FieldBytes = ByteSet<kEndMark, kCarriageReturn, kLineFeed, ','>;
using QuotedBytes = ByteSet<kEndMark, kQuote>;
using NumberBytes = ByteSet<kEndMark, kCarriageReturn, kLineFeed, ' ', ','>;
using LineBytes = ByteSet<kEndMark, kCarriageReturn, kLineFeed>;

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

// The common case, a whole field or line lying in the buffer and ending in
// a comma or a CR LF that is also there, read without the general scan.
// Anything else (blanks before a quote or tab, a byte 0, 26 or a lone line
// feed, the end of the buffer) is left to ScanText; the result is the same.
bool InBuffer(const ChannelState& channel) {
  return channel.more_data && !channel.unbuffered &&
         channel.position < channel.fill;
}

// Past the line end that starts with the carriage return at `cr`: the line
// feed right after it belongs to it. The caller has made sure a byte
// follows `cr` in the buffer.
const char* PastLineEnd(const char* cr) {
  return cr[1] == static_cast<char>(kLineFeed) ? cr + 2 : cr + 1;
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
  if (stop == end || stop + 1 == end ||
      *stop != static_cast<char>(kCarriageReturn) ||
      static_cast<std::size_t>(stop - start) > kMaxCollected) {
    return false;
  }
  line = std::string_view(start, static_cast<std::size_t>(stop - start));
  channel.position = static_cast<std::size_t>(PastLineEnd(stop) - buffer);
  return true;
}

// The whole lines at the read position of an Input channel's buffer that
// a line read gives back exactly as they stand there, each ended by CR LF:
// no byte 0 or 26, no carriage return or line feed but in a CR LF pair, and
// none longer than a text may be. Returns how many bytes they take.
std::size_t PlainLinesInBuffer(const ChannelState& channel) {
  if (!InBuffer(channel)) return 0;
  const unsigned char* buffer =
      reinterpret_cast<const unsigned char*>(channel.buffer.get());
  const unsigned char* start = buffer + channel.position;
  const unsigned char* end = buffer + channel.fill;
  const unsigned char* line = start;
  for (;;) {
    const unsigned char* stop = LineBytes::FindFirst(line, end);
    if (stop == end || stop + 1 == end || *stop != kCarriageReturn ||
        stop[1] != kLineFeed ||
        static_cast<std::size_t>(stop - line) > kMaxCollected) {
      return static_cast<std::size_t>(line - start);
    }
    line = stop + 2;
  }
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
      return NumberValue(collected, where);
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

void CopyLines(int from, int to, std::source_location where) {
  while (AtEnd(from, where) == 0) {
    // Lines that come back from the read as they stand in the buffer go to
    // the output as they are, many at a time; the line that ends past the
    // buffer, or that the read would change, goes through ReadLine.
    ChannelState& input = ChannelForReading(from, where);
    ChannelState& output = ChannelForWriting(to, where);
    const std::size_t plain = output.unbuffered ? 0 : PlainLinesInBuffer(input);
    if (plain > 0) {
      PutBytes(output, input.buffer.get() + input.position, plain, where);
      input.position += plain;
      continue;
    }
    WriteLine(to, {ReadLineView(from, where)}, where);
  }
}

}  // namespace borderwright
