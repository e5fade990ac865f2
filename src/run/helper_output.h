#pragma once

// What the helper programs beside borderwright share with it and with each
// other: a line on the standard error that starts with the helper's name,
// written for logs (every control byte as \xHH), and the usage error.

#include <string>
#include <string_view>

namespace borderwright {

/// The exit status of a helper that refused a file or could not read or
/// write one.
inline constexpr int kHelperRefused = 1;

/// Writes "PROGRAM: LINE" and a line feed to the standard error.
void WriteHelperError(std::string_view program, const std::string& line);

/// Writes `why` as WriteHelperError does, unless it is empty, and then
/// `usage`, to the standard error; returns the usage error's exit status.
int HelperUsageError(std::string_view program, std::string_view usage,
                     const std::string& why);

/// Whether a command-line argument is an option: "-" alone is a file.
bool IsOptionArgument(std::string_view argument);

}  // namespace borderwright
