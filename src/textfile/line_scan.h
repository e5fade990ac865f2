#pragma once

// What the reads of field_reader.cc and the line copies of line_copy.cc
// share of how a line lies in a channel's buffer: the bytes that end or
// change an item, found a block of 16 at a time, and whether a line lies
// whole in the buffer as a line read would give it back. Only the text
// file subsystem includes this.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textfile/channel.h"
#include "textfile/field_reader.h"

namespace borderwright {

inline constexpr unsigned char kCarriageReturn = 13;
inline constexpr unsigned char kLineFeed = 10;
inline constexpr unsigned char kQuote = '"';

/// The longest item the reads collect.
inline constexpr std::size_t kMaxCollected = kLongestItem;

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

// The common case, a whole field or line lying in the buffer and ending in
// a comma or a CR LF that is also there, read without the general scan.
// Anything else (blanks before a quote or tab, a byte 0, 26 or a lone line
// feed, the end of the buffer) is left to ScanText; the result is the same.
inline bool InBuffer(const ChannelState& channel) {
  return channel.more_data && !channel.unbuffered &&
         channel.position < channel.fill;
}

// Whether the line from `start` to the first byte of LineBytes at `stop`
// comes back from a line read as it lies in the buffer: ended there by a
// carriage return with a byte after it, and no longer than a text may be.
// Otherwise the general scan decides.
inline bool EndsWholeLine(const char* start, const char* stop,
                          const char* end) {
  return stop != end && stop + 1 != end &&
         *stop == static_cast<char>(kCarriageReturn) &&
         static_cast<std::size_t>(stop - start) <= kMaxCollected;
}

// Past the line end that starts with the carriage return at `cr`: the line
// feed right after it belongs to it. The caller has made sure a byte
// follows `cr` in the buffer.
inline const char* PastLineEnd(const char* cr) {
  return cr[1] == static_cast<char>(kLineFeed) ? cr + 2 : cr + 1;
}

}  // namespace borderwright
