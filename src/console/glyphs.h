#pragma once

// The code page 437 glyph of each of the 256 character bytes, as the UTF-8
// the terminal shows it with.

#include <cstdint>
#include <string_view>

namespace borderwright {

/// The UTF-8 bytes of the glyph for `byte`; a blank for 0 and 255.
std::string_view Cp437Glyph(std::uint8_t byte);

}  // namespace borderwright
