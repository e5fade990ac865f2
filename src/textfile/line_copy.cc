#include "textfile/line_copy.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "failure/messages.h"
#include "failure/run_error.h"
#include "textfile/channel.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"
#include "textfile/line_scan.h"

namespace borderwright {

namespace {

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
