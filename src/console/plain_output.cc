#include "console/plain_output.h"

#include <algorithm>
#include <string_view>

#include "console/console_state.h"

namespace borderwright {

namespace {

// Held for the sink; nothing is kept when there is no sink.
void Hold(std::string_view bytes) {
  if (console.sink != nullptr) console.unsent.append(bytes);
}

void HoldLineEnd() {
  Hold("\r\n");
  console.output_column = 1;
}

}  // namespace

// The bytes as they are, each line end as CR LF, and the fit rule over the
// output's own columns. They are held, not sent: nobody watches them being
// drawn, and a run's banner and status line then go out in one write
// instead of thirty (FlushConsoleOutput).
void PrintPlain(const Text& text, bool line_end) {
  if (!text.empty() && console.output_column != 1 &&
      (console.output_column - 1) + text.size() >
          static_cast<std::size_t>(kConsoleColumns)) {
    HoldLineEnd();
  }
  // Runs of bytes that pass as they are go out whole.
  const std::string_view bytes(text);
  std::size_t run = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char byte = bytes[at];
    if (byte != '\n' && byte != '\r' && byte != '\0') continue;
    Hold(bytes.substr(run, at - run));
    console.output_column += static_cast<int>(at - run);
    if (byte != '\0') HoldLineEnd();
    run = at + 1;
  }
  Hold(bytes.substr(run));
  console.output_column += static_cast<int>(bytes.size() - run);
  if (line_end) HoldLineEnd();
}

void WritePlainReport(std::string_view bytes) noexcept {
  for (char byte : bytes) {
    bool line_end = byte == '\n' && console.report_return_pending;
    console.report_return_pending = byte == '\r';
    if (line_end) {
      console.output_column = 1;
      console.column = 1;
      console.row = std::min(console.row + 1, kScrollBottom);
    } else if (byte != '\r' && byte != '\n') {
      ++console.output_column;
    }
  }
  Hold(bytes);
  SendUnsent();
}

}  // namespace borderwright
