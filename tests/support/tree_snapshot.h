#pragma once

// What a directory tree holds, to tell that a run touched nothing in it, or
// what it changed: for every entry and the directory itself its type and
// permission bits, its bytes (a regular file's) or its target (a link's),
// its inode and its modification and change times.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/file_bytes.h"

namespace borderwright::testing {

struct TreeEntry {
  mode_t mode = 0;
  std::string bytes = {};  // a regular file's bytes, a link's target
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  /// Nothing about the entry changed.
  bool operator==(const TreeEntry& other) const {
    return mode == other.mode && bytes == other.bytes && inode == other.inode &&
           SameTime(modified, other.modified) &&
           SameTime(changed, other.changed);
  }
  /// The same file with the same bytes and type: for all but a directory
  /// also the same inode and modification time, which tell a file rewritten
  /// with the same bytes; a directory's times change with the replacements
  /// of its files, its permission bits are not compared.
  bool SameFile(const TreeEntry& other) const {
    if ((mode & S_IFMT) != (other.mode & S_IFMT) || bytes != other.bytes)
      return false;
    return S_ISDIR(mode) ||
           (inode == other.inode && SameTime(modified, other.modified));
  }

 private:
  static bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
};

/// Entries by their path relative to the tree's root, the root itself ".".
using TreeSnapshot = std::map<std::string, TreeEntry>;

/// Every entry under `dir`, and `dir` itself; links not followed.
inline TreeSnapshot SnapshotOf(const std::filesystem::path& dir) {
  TreeSnapshot entries;
  auto add = [&](const std::filesystem::path& path, const std::string& name) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return;
    TreeEntry entry{.mode = status.st_mode,
                    .inode = status.st_ino,
                    .modified = status.st_mtim,
                    .changed = status.st_ctim};
    if (S_ISREG(status.st_mode)) {
      entry.bytes = ReadBytes(path);
    } else if (S_ISLNK(status.st_mode)) {
      std::error_code unreadable;
      entry.bytes = std::filesystem::read_symlink(path, unreadable).string();
    }
    entries[name] = entry;
  };
  add(dir, ".");
  for (const auto& item : std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied)) {
    add(item.path(), item.path().lexically_relative(dir).string());
  }
  return entries;
}

/// The same entries in both, each the same file as `TreeEntry::SameFile`
/// tells it.
inline bool SameFiles(const TreeSnapshot& a, const TreeSnapshot& b) {
  if (a.size() != b.size()) return false;
  for (auto first = a.begin(), second = b.begin(); first != a.end();
       ++first, ++second) {
    if (first->first != second->first ||
        !first->second.SameFile(second->second))
      return false;
  }
  return true;
}

}  // namespace borderwright::testing
