#pragma once

// What a directory tree holds, to tell that a run touched nothing in it:
// for every entry and the directory itself its bytes (for a regular file),
// its type and permission bits, and its modification and change times.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace borderwright::testing {

struct TreeEntry {
  std::string bytes = {};
  mode_t mode = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const TreeEntry& other) const {
    return bytes == other.bytes && mode == other.mode &&
           modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

using TreeSnapshot = std::map<std::string, TreeEntry>;

/// Every entry under `dir`, and `dir` itself, by path; links not followed.
inline TreeSnapshot SnapshotOf(const std::filesystem::path& dir) {
  TreeSnapshot entries;
  auto add = [&](const std::filesystem::path& path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    TreeEntry entry{.mode = status.st_mode,
                    .modified = status.st_mtim,
                    .changed = status.st_ctim};
    if (S_ISREG(status.st_mode)) entry.bytes = ReadBytes(path);
    entries[path.string()] = entry;
  };
  add(dir);
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    add(item.path());
  }
  return entries;
}

}  // namespace borderwright::testing
