#pragma once

// The operator's diagnostic: the one line on the standard error after a
// run-time error report, which says which file failed, what the run was
// doing with it, the cause in plain words and, where it is known, the fix.
// It is written for logs and journals: UTF-8, no carriage return, and every
// byte that is a control or not UTF-8 written as \xHH.

#include <string>
#include <string_view>

namespace borderwright {

/// `bytes` fit for one line of a log: valid UTF-8 kept as it is, every
/// control character (bytes 0 to 31 and 127, U+0080 to U+009F) and every
/// byte that is not part of valid UTF-8 written as \xHH.
std::string EscapedForLine(std::string_view bytes);

}  // namespace borderwright
