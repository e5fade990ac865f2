/*
 * Enforces the text limit: 32767 bytes pass, 32768 raise error 5 at `where`.
 */
#include "failure/text.h"

#include "failure/messages.h"
#include "failure/run_error.h"

namespace borderwright {

void CheckTextLength(std::size_t length, const std::source_location& where) {
  if (length > kMaxTextLength) Raise(error::kIllegalFunctionCall, where);
}

}  // namespace borderwright
