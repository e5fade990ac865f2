#pragma once

// Whole-file reads, by name or from an open descriptor, for the suites and
// the fuzz targets alike (nothing here needs GoogleTest).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace borderwright::testing {

/// The whole of the file's bytes; "<missing>" when it cannot be opened.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Everything in the file open at `fd`, from its start whatever its offset;
/// "" when `fd` is not open.
inline std::string ReadAllAt(int fd) {
  std::string bytes;
  if (fd < 0) return bytes;
  char buffer[65536];
  ssize_t got;
  off_t offset = 0;
  while ((got = pread(fd, buffer, sizeof buffer, offset)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return bytes;
}

}  // namespace borderwright::testing
