// Writes numbered lines to a channel and closes it, so that a test can run
// the writing under strace with a failing disk. Usage:
//   channel_writer plain|replace NAME LINES BLOCK_SIZE
// Each line is "lineNNNN" (10 bytes with its line end). The exit code is the
// run-time error number that ended the writing, or 0.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "failure/run_error.h"
#include "textfile/channel.h"
#include "textfile/channel_table.h"

int main(int argc, char** argv) {
  using namespace borderwright;
  if (argc != 5) return 100;
  const std::string how = argv[1];
  const int lines = std::atoi(argv[3]);
  SetChannelBlockSize(static_cast<std::size_t>(std::atol(argv[4])));
  try {
    if (how == "replace") {
      OpenReplacingChannel(argv[2], 1, std::nullopt);
    } else {
      OpenChannel(argv[2], 1, OpenMode::Output);
    }
    for (int i = 1; i <= lines; ++i) {
      char line[16];
      std::snprintf(line, sizeof line, "line%04d", i);
      WriteLine(1, line);
    }
    CloseAll();
  } catch (const RunError& error) {
    CloseAllAfterRunError();
    return error.number();
  }
  return 0;
}
