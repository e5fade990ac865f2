#pragma once

// What this process writes to a stream (the standard output unless told
// otherwise) goes to a file in memory while the object lives, so that what
// a run in this process writes there can be read back.

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "support/file_bytes.h"

namespace borderwright::testing {

class CapturedOutput {
 public:
  explicit CapturedOutput(FILE* stream = stdout)
      : stream_(stream), descriptor_(fileno(stream)) {
    fflush(stream_);
    saved_ = dup(descriptor_);
    memory_ = memfd_create("borderwright-captured", MFD_CLOEXEC);
    dup2(memory_, descriptor_);
  }
  ~CapturedOutput() {
    Restore();
    if (memory_ >= 0) close(memory_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  /// Ends the capture and gives everything written meanwhile.
  std::string Text() {
    Restore();
    return ReadAllAt(memory_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    fflush(stream_);
    dup2(saved_, descriptor_);
    close(saved_);
    saved_ = -1;
  }

  FILE* stream_;
  int descriptor_;
  int saved_ = -1;
  int memory_ = -1;
};

}  // namespace borderwright::testing
