#pragma once

// The code page 437 glyph of each of the 256 character bytes, as the UTF-8
// the terminal shows it with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace borderwright {

/// The UTF-8 bytes of the glyph for `byte`; a blank for 0 and 255.
std::string_view Cp437Glyph(std::uint8_t byte);

/// Appends to `utf8` the glyph of each of `bytes`.
void AppendCp437Glyphs(std::string_view bytes, std::string& utf8);

/// The byte whose glyph is `glyph` (the UTF-8 bytes of one character), or
/// nothing when no byte has it. A blank is byte 32: bytes 0 and 255 only
/// show as one.
std::optional<std::uint8_t> Cp437Byte(std::string_view glyph);

}  // namespace borderwright
