#pragma once

// Whether bytes read as code page 437 text are in fact UTF-8: a file copied
// from a UTF-8 page, each of whose characters beyond ASCII a run takes for
// two to four characters of its own. Judged as the bytes go by, in pieces
// of any size, without keeping them.

#include <cstddef>
#include <string_view>

namespace borderwright {

/// The length of the valid UTF-8 sequence of two or more bytes at the start
/// of `bytes` (no overlong form, no surrogate, nothing above U+10FFFF), or
/// 0 when none starts there or `bytes` end inside one.
std::size_t Utf8SequenceLength(std::string_view bytes);

/// The judgement over the bytes given so far, one piece after another.
class Utf8Look {
 public:
  /// The next bytes.
  void Look(std::string_view bytes);
  /// They are valid UTF-8 holding at least one character beyond ASCII;
  /// a sequence cut off by the end of what was given still counts. Code
  /// page 437 text almost never passes.
  bool LooksLikeUtf8() const { return beyond_ascii_ && !broken_; }

 private:
  bool beyond_ascii_ = false;
  bool broken_ = false;
  // The start of a sequence that the last piece ended inside.
  char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

}  // namespace borderwright
