#pragma once

// Whole-file reads, for the suites and the fuzz targets alike (nothing here
// needs GoogleTest).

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

}  // namespace borderwright::testing
