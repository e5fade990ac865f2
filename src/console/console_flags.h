#pragma once

// The console flags, taken once at start-up: whether the standard input and
// the standard output are the console. The console draws only on a standard
// output that is one, and the key prompt after a report needs both.

namespace borderwright {

struct ConsoleFlags {
  /// Taken only where the output is the console: false otherwise.
  bool input_is_console = false;
  bool output_is_console = false;
};

}  // namespace borderwright
