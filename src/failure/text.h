#pragma once

// Text: the byte strings that every file and screen operation passes along
// unchanged (no letter case or code page conversion). A text holds at most
// 32,767 bytes; an operation that would make a longer one fails with
// "Illegal function call".

#include <cstddef>
#include <source_location>
#include <string>

namespace borderwright {

using Text = std::string;

inline constexpr std::size_t kMaxTextLength = 32767;

/// Raises error::kIllegalFunctionCall when `length` is more than
/// kMaxTextLength.
void CheckTextLength(std::size_t length, const std::source_location& where);

}  // namespace borderwright
