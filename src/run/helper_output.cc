/*
 * Writes the helpers' error lines and usage text to standard error, and tells options from other
 * arguments.
 */
#include "run/helper_output.h"

#include "host/terminal.h"
#include "run/command_line.h"
#include "run/diagnostic.h"

namespace borderwright {

void WriteHelperError(std::string_view program, const std::string& line) {
  // Only `line` is escaped; `program` goes out as given.
  host::WriteAll(host::kStandardError,
                 std::string(program) + ": " + EscapedForLine(line) + "\n");
}

int HelperUsageError(std::string_view program, std::string_view usage,
                     const std::string& why) {
  if (!why.empty()) WriteHelperError(program, why);
  host::WriteAll(host::kStandardError, usage);
  return kUsageErrorStatus;
}

bool IsOptionArgument(std::string_view argument) {
  // The size test comes first, so an empty argument is never indexed; "--" counts as an option.
  return argument.size() >= 2 && argument[0] == '-';
}

}  // namespace borderwright
