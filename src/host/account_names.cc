#include "host/account_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "host/file.h"

namespace borderwright::host {

namespace {

// The whole of a small file; empty when it cannot be read. Opened without
// blocking, so that a FIFO in its place is never waited for.
std::string ReadSmallFile(const std::string& path) {
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  std::string bytes;
  char block[4096];
  // An account database is small; a runaway one is cut off rather than
  // read without end.
  constexpr std::size_t kLimit = 4 << 20;
  std::size_t got = 0;
  while (bytes.size() <= kLimit &&
         ReadBlock(fd, block, sizeof block, got) == 0 && got > 0) {
    bytes.append(block, got);
  }
  close(fd);
  return bytes;
}

}  // namespace

std::string AccountName(const std::string& database, std::uint32_t id) {
  const std::string bytes = ReadSmallFile(database);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view()
                                         : rest.substr(end + 1);
    // name:password:id:...
    const std::size_t first = line.find(':');
    if (first == 0 || first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::size_t third = line.find(':', second + 1);
    const std::string_view number = line.substr(
        second + 1, third == std::string_view::npos ? std::string_view::npos
                                                    : third - second - 1);
    std::uint32_t value = 0;
    const auto [end_of_number, error] =
        std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc() &&
        end_of_number == number.data() + number.size() && !number.empty() &&
        value == id) {
      return std::string(line.substr(0, first));
    }
  }
  return {};
}

std::string UserName(std::uint32_t uid) {
  return AccountName("/etc/passwd", uid);
}

}  // namespace borderwright::host
