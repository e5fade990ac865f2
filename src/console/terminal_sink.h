#pragma once

// Where the console's bytes go: the escape sequences and glyphs of the
// screen when the standard output is a terminal, the plain bytes of printed
// text when it is not, and the run-time error report either way. The run
// writes to the standard output; tests hand in a sink that records.

#include <string_view>

#include "host/terminal.h"

namespace borderwright {

class TerminalSink {
 public:
  virtual ~TerminalSink() = default;
  /// Takes the bytes of an operation; they may be held until Flush.
  virtual void Write(std::string_view bytes) noexcept = 0;
  /// Sends everything written so far; called before each operation on a
  /// terminal returns, and for plain output at FlushConsoleOutput.
  virtual void Flush() noexcept = 0;
};

/// The real sink: a host::Terminal over a file descriptor, the standard
/// output for a run. A failing write is not the run's failure (the screen
/// has no run-time error of its own), so it is dropped.
class FileDescriptorSink : public TerminalSink {
 public:
  explicit FileDescriptorSink(int fd) : terminal_(fd) {}
  void Write(std::string_view bytes) noexcept override {
    terminal_.Write(bytes);
  }
  void Flush() noexcept override { terminal_.Flush(); }

 private:
  host::Terminal terminal_;
};

}  // namespace borderwright
