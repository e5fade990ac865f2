#pragma once

// Where the console's bytes go: the standard output for a run; tests hand in
// a sink that records.

#include <string_view>

#include "host/terminal.h"

namespace borderwright {

class TerminalSink {
 public:
  virtual ~TerminalSink() = default;
  /// Sends `bytes` at once, in one write.
  virtual void Write(std::string_view bytes) noexcept = 0;
};

/// The real sink: a file descriptor, the standard output for a run. A
/// failing write is dropped: the screen has no run-time error of its own.
class FileDescriptorSink : public TerminalSink {
 public:
  explicit FileDescriptorSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) noexcept override {
    host::WriteAll(fd_, bytes);
  }

 private:
  int fd_;
};

}  // namespace borderwright
