#include "textfile/field_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

constexpr std::size_t kMaxCollected = kLongestItem;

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
    while (at != end && !Contains(*at)) ++at;
    return at;
  }

  static bool Contains(unsigned char byte) {
    return ((byte == 0) || ... || (byte == Bytes));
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

// Finds the bytes of LineBytes one after another, for the loops that take
// many lines from one buffer. One look at 64 bytes marks every byte in them
// up to 26 (the four, and the rarer control bytes, which are passed over
// one at a time), and serves every line that ends in them: a fresh
// FindFirst for each line of a few dozen bytes would look at most of its
// bytes again for the next.
class LineStops {
 public:
  LineStops(const unsigned char* start, const unsigned char* end)
      : end_(end), window_(start), window_end_(start) {}

  // The first byte of LineBytes at or after `from`, or the end.
  // REQUIRES: `from` is not before the `from` of the call before.
  const unsigned char* From(const unsigned char* from) {
#if defined(__SSE2__)
    for (;;) {
      if (from < window_end_) {
        const std::uint64_t left =
            marked_ & (~std::uint64_t{0} << (from - window_));
        if (left != 0) {
          const unsigned char* marked = window_ + __builtin_ctzll(left);
          if (LineBytes::Contains(*marked)) return marked;
          from = marked + 1;
          continue;
        }
        from = window_end_;
      }
      if (end_ - from < 64) break;
      window_ = from;
      window_end_ = from + 64;
      marked_ = Marks(from) | Marks(from + 16) << 16 | Marks(from + 32) << 32 |
                Marks(from + 48) << 48;
    }
#endif
    return LineBytes::FindFirst(from, end_);
  }

 private:
#if defined(__SSE2__)
  // One bit for each of the 16 bytes at `at` that is at most 26.
  static std::uint64_t Marks(const unsigned char* at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i low = _mm_cmpeq_epi8(
        _mm_min_epu8(chunk, _mm_set1_epi8(static_cast<char>(kEndMark))), chunk);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(low));
  }
#endif

  const unsigned char* const end_;
  // The bytes last looked at, and a bit for each of them marked.
  const unsigned char* window_;
  const unsigned char* window_end_;
  std::uint64_t marked_ = 0;
};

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

// Whether the line from `start` to the first byte of LineBytes at `stop`
// comes back from a line read as it lies in the buffer: ended there by a
// carriage return with a byte after it, and no longer than a text may be.
// Otherwise the general scan decides.
bool EndsWholeLine(const char* start, const char* stop, const char* end) {
  return stop != end && stop + 1 != end &&
         *stop == static_cast<char>(kCarriageReturn) &&
         static_cast<std::size_t>(stop - start) <= kMaxCollected;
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
  LineStops stops(start, end);
  for (;;) {
    const unsigned char* stop = stops.From(line);
    if (stop == end || stop + 1 == end || *stop != kCarriageReturn ||
        stop[1] != kLineFeed ||
        static_cast<std::size_t>(stop - line) > kMaxCollected) {
      return static_cast<std::size_t>(line - start);
    }
    line = stop + 2;
  }
}

// The copies of the pieces of a padded line move whole blocks of 16 bytes
// and may read and write up to kSpare bytes past a piece's end: a piece of
// up to kSpare bytes, as most pieces of a line are, goes as three blocks
// with no branch on its length, since a line of a few dozen bytes would
// cost more in calls, or in guessing where each loop ends, than in copying.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kSpare = 3 * kBlock;

// Returns the end of the copy. REQUIRES: the kSpare bytes past
// `from + size` may be read, those past `to + size` written.
char* CopyWithSpare(char* to, const char* from, std::size_t size) {
  if (size <= kSpare) {
    std::memcpy(to, from, kBlock);
    std::memcpy(to + kBlock, from + kBlock, kBlock);
    std::memcpy(to + 2 * kBlock, from + 2 * kBlock, kBlock);
  } else {
    for (std::size_t done = 0; done < size; done += kBlock)
      std::memcpy(to + done, from + done, kBlock);
  }
  return to + size;
}

// The bytes CopyPaddedLines puts around every line, made once: `before`,
// then the most blanks a line gets, `after` and the line end, then kSpare
// bytes, so that each piece may be copied with spare. What a line's pieces
// are made from is kept apart from the padding, as plain values that the
// loop may hold in registers: any byte it stores could otherwise be one of
// theirs.
class PaddedLineParts {
 public:
  PaddedLineParts(const LinePadding& padding, const std::source_location& where)
      : width_(padding.width),
        least_blanks_(padding.least_blanks),
        short_below_(width_ > least_blanks_ ? width_ - least_blanks_ : 0),
        after_size_(padding.after.size() + 2) {
    const std::size_t most_blanks =
        width_ > least_blanks_ ? width_ : least_blanks_;
    OrOutOfMemory(error::kOutOfStringSpace, where, [&] {
      parts_.reserve(padding.before.size() + most_blanks + after_size_ +
                     kSpare);
      parts_.append(padding.before);
      parts_.append(most_blanks, ' ');
      parts_.append(padding.after);
      parts_.append("\r\n");
      parts_.append(kSpare, ' ');
    });
    before_ = std::string_view(parts_.data(), padding.before.size());
    after_ = parts_.data() + before_.size() + most_blanks;
  }
  // The pieces point into the parts' own text.
  PaddedLineParts(const PaddedLineParts&) = delete;
  PaddedLineParts& operator=(const PaddedLineParts&) = delete;

  std::string_view before() const { return before_; }

  // Counts a line of `length` bytes among the lines copied.
  void Count(std::size_t length, PaddedLineLengths& lengths) const {
    if (length + least_blanks_ > width_) [[unlikely]] {
      if (lengths.sticking_out++ == 0) {
        lengths.first_sticking_out = lengths.lines;
        lengths.first_sticking_out_length = length;
      }
    }
    ++lengths.lines;
  }

  // The blanks a line of `length` bytes gets, `after` and the line end:
  // as many blanks as make it `width` bytes, or the least.
  std::string_view RestAfter(std::size_t length) const {
    const std::size_t blanks =
        length < short_below_ ? width_ - length : least_blanks_;
    return std::string_view(after_ - blanks, blanks + after_size_);
  }

 private:
  const std::size_t width_;
  const std::size_t least_blanks_;
  // Lines shorter than this get more blanks than the least.
  const std::size_t short_below_;
  // With the line end.
  const std::size_t after_size_;
  std::string_view before_;
  const char* after_ = nullptr;
  Text parts_;
};

// Puts a padded line in an Output channel's buffer as WriteLine puts its
// pieces: laid in the free part of the buffer when it fits with room to
// spare, else through PutBytes, which writes the buffer out each time it
// is full. REQUIRES: output not unbuffered.
void PutPaddedLine(ChannelState& output, std::string_view before,
                   std::string_view line, std::string_view rest,
                   const std::source_location& where) {
  if (before.size() + line.size() + rest.size() <
      output.capacity - output.fill) {
    char* at = output.buffer.get() + output.fill;
    for (std::string_view piece : {before, line, rest}) {
      std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
    }
    output.fill = static_cast<std::size_t>(at - output.buffer.get());
    return;
  }
  for (std::string_view piece : {before, line, rest})
    PutBytes(output, piece.data(), piece.size(), where);
}

// Puts every line that lies whole in an Input channel's buffer, padded, in
// an Output channel's: what AtEnd and ReadLine would find there needs no
// call to find it. Leaves the read position after the last line put.
// The positions in both buffers are kept in locals, and put back in the
// channels before anything that may raise or write out. A line whose
// spare copy would read past the data is put without spare.
void PutWholeLines(ChannelState& input, ChannelState& output,
                   const PaddedLineParts& parts, PaddedLineLengths& lengths,
                   const std::source_location& joining,
                   const std::source_location& write) {
  if (!InBuffer(input)) return;
  const char* const buffer = input.buffer.get();
  const char* const end = buffer + input.fill;
  const std::string_view before = parts.before();
  char* at = output.buffer.get() + output.fill;
  char* const out_end = output.buffer.get() + output.capacity;
  const char* start = buffer + input.position;
  LineStops stops(reinterpret_cast<const unsigned char*>(start),
                  reinterpret_cast<const unsigned char*>(end));
  for (;;) {
    const char* const stop = reinterpret_cast<const char*>(
        stops.From(reinterpret_cast<const unsigned char*>(start)));
    if (!EndsWholeLine(start, stop, end)) break;
    const char* const next = PastLineEnd(stop);
    const std::size_t size = static_cast<std::size_t>(stop - start);
    parts.Count(size, lengths);
    const std::string_view rest = parts.RestAfter(size);
    const std::size_t padded = before.size() + size + rest.size();
    if (padded + kSpare <= static_cast<std::size_t>(out_end - at) &&
        static_cast<std::size_t>(end - stop) >= kSpare &&
        padded - 2 <= kMaxTextLength) {
      CopyWithSpare(
          CopyWithSpare(CopyWithSpare(at, before.data(), before.size()), start,
                        size),
          rest.data(), rest.size());
      at += padded;
    } else {
      input.position = static_cast<std::size_t>(next - buffer);
      output.fill = static_cast<std::size_t>(at - output.buffer.get());
      if (padded - 2 > kMaxTextLength) CheckTextLength(padded - 2, joining);
      PutPaddedLine(output, before, std::string_view(start, size), rest, write);
      at = output.buffer.get() + output.fill;
    }
    start = next;
  }
  input.position = static_cast<std::size_t>(start - buffer);
  output.fill = static_cast<std::size_t>(at - output.buffer.get());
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

void CopyLines(int from, int to, const LineCopySteps& steps) {
  while (AtEnd(from, steps.end_test) == 0) {
    // Lines that come back from the read as they stand in the buffer go to
    // the output as they are, many at a time; the line that ends past the
    // buffer, or that the read would change, goes through ReadLine.
    ChannelState& input = ChannelForReading(from, steps.read);
    ChannelState& output = ChannelForWriting(to, steps.write);
    const std::size_t plain = output.unbuffered ? 0 : PlainLinesInBuffer(input);
    if (plain > 0) {
      PutBytes(output, input.buffer.get() + input.position, plain, steps.write);
      input.position += plain;
      continue;
    }
    WriteLine(to, {ReadLineView(from, steps.read)}, steps.write);
  }
}

namespace {

// Hands the lengths a padded copy counted to whoever asked for them, however
// the copy ends.
class LengthsTold {
 public:
  explicit LengthsTold(PaddedLineLengths* to) : to_(to) {}
  ~LengthsTold() {
    if (to_ != nullptr) *to_ = counted;
  }
  LengthsTold(const LengthsTold&) = delete;
  LengthsTold& operator=(const LengthsTold&) = delete;

  PaddedLineLengths counted;

 private:
  PaddedLineLengths* to_;
};

}  // namespace

bool ReadStartsLine(int channel, std::source_location where) {
  const ChannelState& open = ChannelForReading(channel, where);
  const int last =
      open.position > 0
          ? static_cast<unsigned char>(open.buffer[open.position - 1])
          : open.byte_before_buffer;
  return last == -1 || last == kCarriageReturn || last == kLineFeed;
}

void CopyPaddedLines(int from, int to, const LinePadding& padding,
                     const LineCopySteps& steps) {
  const PaddedLineParts parts(padding, padding.joining);
  LengthsTold lengths(padding.lengths);
  const std::string_view before = parts.before();
  while (AtEnd(from, steps.end_test) == 0) {
    // The line at hand goes through ReadLine's own read, and the channels
    // are looked at in the loop's order: the line read before the Output
    // channel.
    const std::string_view line = ReadLineView(from, steps.read);
    parts.Count(line.size(), lengths.counted);
    const std::string_view rest = parts.RestAfter(line.size());
    const std::size_t length = before.size() + line.size() + rest.size() - 2;
    if (length > kMaxTextLength) CheckTextLength(length, padding.joining);
    ChannelState& output = ChannelForWriting(to, steps.write);
    if (output.unbuffered) {
      WriteLine(to, {before, line, rest.substr(0, rest.size() - 2)},
                steps.write);
      continue;
    }
    PutPaddedLine(output, before, line, rest, steps.write);

    PutWholeLines(ChannelForReading(from, steps.read), output, parts,
                  lengths.counted, padding.joining, steps.write);
  }
}

}  // namespace borderwright
