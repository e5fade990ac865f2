#include "run/doubts.h"

namespace borderwright {

namespace {

// The data of a file as the reads see it: up to its first byte 26.
std::string_view DataOf(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\x1a'));
}

}  // namespace

bool HasBareLineFeeds(std::string_view bytes) {
  const std::string_view data = DataOf(bytes);
  for (std::size_t at = data.find('\n'); at != std::string_view::npos;
       at = data.find('\n', at + 1)) {
    if (at == 0 || data[at - 1] != '\r') return true;
  }
  return false;
}

}  // namespace borderwright
