#include "run/diagnostic.h"

#include <cstddef>

namespace borderwright {

namespace {

void AppendHex(std::string& line, unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  line += "\\x";
  line += kDigits[byte >> 4];
  line += kDigits[byte & 0xF];
}

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view bytes) {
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
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string EscapedForLine(std::string_view bytes) {
  std::string line;
  line.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        AppendHex(line, byte);
      } else {
        line += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(bytes.substr(at));
    // U+0080 to U+009F are controls too, which a terminal may obey.
    const bool c1_control = length == 2 && byte == 0xC2 &&
                            static_cast<unsigned char>(bytes[at + 1]) < 0xA0;
    if (length == 0 || c1_control) {
      const std::size_t escaped = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < escaped; ++i)
        AppendHex(line, static_cast<unsigned char>(bytes[at + i]));
      at += escaped;
    } else {
      line.append(bytes.substr(at, length));
      at += length;
    }
  }
  return line;
}

}  // namespace borderwright
