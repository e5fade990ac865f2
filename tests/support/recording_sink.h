#pragma once

// The console's sink for tests: keeps every byte the console sends, and
// counts the writes, so a test can check when the console sends.

#include <string>
#include <string_view>

#include "console/terminal_sink.h"

namespace borderwright::testing {

class RecordingSink : public TerminalSink {
 public:
  void Write(std::string_view bytes) noexcept override {
    bytes_.append(bytes);
    ++writes_;
  }

  /// Everything sent so far.
  const std::string& bytes() const { return bytes_; }
  int writes() const { return writes_; }

  /// The bytes sent since the last Take.
  std::string Take() {
    std::string taken = bytes_.substr(taken_);
    taken_ = bytes_.size();
    return taken;
  }

 private:
  std::string bytes_;
  std::size_t taken_ = 0;
  int writes_ = 0;
};

}  // namespace borderwright::testing
