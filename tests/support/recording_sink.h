#pragma once

// The console's sink for tests: keeps every byte the console writes, and
// tells what was flushed from what was only written, so a test can check
// that each operation reaches the terminal before it returns.

#include <string>
#include <string_view>

#include "console/terminal_sink.h"

namespace borderwright::testing {

class RecordingSink : public TerminalSink {
 public:
  void Write(std::string_view bytes) noexcept override {
    pending_.append(bytes);
  }
  void Flush() noexcept override {
    flushed_.append(pending_);
    pending_.clear();
    ++flushes_;
  }

  /// Everything flushed so far.
  const std::string& bytes() const { return flushed_; }
  /// Written but not flushed yet.
  const std::string& pending() const { return pending_; }
  int flushes() const { return flushes_; }

  /// The bytes flushed since the last Take.
  std::string Take() {
    std::string taken = flushed_.substr(taken_);
    taken_ = flushed_.size();
    return taken;
  }

 private:
  std::string flushed_;
  std::string pending_;
  std::size_t taken_ = 0;
  int flushes_ = 0;
};

}  // namespace borderwright::testing
