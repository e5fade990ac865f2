/*
 * Recognises UTF-8 sequences and judges a stream of bytes handed over in pieces. SequenceAt serves
 * both entry points and tells a complete sequence from an invalid one and from one the bytes end
 * inside. Look keeps the start of a cut-off sequence in pending_ and completes it from the next
 * piece, so pieces must come in order. One invalid sequence sets broken_, and nothing after it is
 * examined.
 */
#include "textfile/utf8_look.h"

#include <algorithm>

namespace borderwright {

namespace {

// What starts at `bytes`: a sequence of that many bytes, none (0), or one
// that `bytes` end inside, valid so far (kCutOff).
constexpr std::size_t kCutOff = static_cast<std::size_t>(-1);

std::size_t SequenceAt(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte's range depends on the lead: E0 9F would be overlong and ED A0 a
    // surrogate, so both return 0 before a third byte is needed.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == bytes.size()) return kCutOff;
    const unsigned char least = i == 1 ? low : 0x80;
    const unsigned char most = i == 1 ? high : 0xBF;
    if (byte(i) < least || byte(i) > most) return 0;
  }
  return length;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view bytes) {
  const std::size_t length = SequenceAt(bytes);
  return length == kCutOff ? 0 : length;
}

void Utf8Look::Look(std::string_view bytes) {
  std::size_t at = 0;
  if (pending_size_ > 0 && !broken_) {
    // The sequence the last piece ended inside, with what this one adds.
    char joined[8];
    std::copy_n(pending_, pending_size_, joined);
    // At most 3 bytes are pending, so 4 more complete any sequence and `joined` holds at most 7.
    const std::size_t added = std::min<std::size_t>(bytes.size(), 4);
    std::copy_n(bytes.data(), added, joined + pending_size_);
    const std::size_t length =
        SequenceAt(std::string_view(joined, pending_size_ + added));
    if (length == kCutOff) {
      std::copy_n(bytes.data(), added, pending_ + pending_size_);
      pending_size_ += added;
      return;
    }
    const std::size_t pending = pending_size_;
    pending_size_ = 0;
    if (length == 0) {
      broken_ = true;
      return;
    }
    beyond_ascii_ = true;
    // Skips only what this piece added: with E2 98 pending and 85 arriving, length is 3 and `at`
    // becomes 3 - 2 = 1.
    at = length - pending;
  }
  while (!broken_ && at < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = SequenceAt(bytes.substr(at));
    if (length == kCutOff) {
      pending_size_ = bytes.size() - at;
      std::copy_n(bytes.data() + at, pending_size_, pending_);
      return;
    }
    if (length == 0) {
      broken_ = true;
      return;
    }
    beyond_ascii_ = true;
    at += length;
  }
}

}  // namespace borderwright
