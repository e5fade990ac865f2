#pragma once

// Finding the file a name leads to, one component at a time, from handles
// on directories, following only the links the running user or root owns
// (name_walk.cc tells why and how).
//
// Every function here returns 0, the errno the host gave or one of the
// host's own refusals (host/refusal.h); none throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace borderwright::host {

/// One component of a name: as the name wrote it, and in its shaped
/// upper-case 8-plus-3 form.
struct ComponentSpelling {
  std::string written;
  std::string shaped;
};

/// A name as the walk takes it.
struct WalkName {
  /// From "/"; otherwise from the working directory.
  bool from_root = false;
  /// The ".." steps taken up from the working directory before the first
  /// component.
  std::size_t climbed = 0;
  /// Where the walk starts, as an absolute path: only for telling the
  /// operator which file it was, never walked.
  std::string start_path;
  /// The name's own components.
  std::vector<ComponentSpelling> components;
  /// The name ends in a separator: it names the directory its last
  /// component finds, and every component must be a directory.
  bool names_directory = false;
};

/// Which file a walk reached, for telling the operator: filled as far as
/// the walk got, also when it fails.
struct WalkTrace {
  /// The absolute path of the name as it was found: the start's path and
  /// each of the name's own components as found, as written from where the
  /// walk did not get.
  std::string found;
  /// When links were followed: the absolute path they led to, as far as
  /// the walk got (for a link the kernel follows, its text). Empty when no
  /// link was followed.
  std::string target;
  /// When the walk failed on the way: the component it could not get past,
  /// as an absolute path (as the name wrote it, or where a link led).
  std::string stopped;
  /// When the walk stopped at a link it does not follow (kForeignLink):
  /// the user who owns that link.
  std::optional<std::uint32_t> foreign_link_owner;
};

/// Which file something is: its device and inode.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// What stands under a name, as the walk saw it.
struct FileStatus {
  enum class Type { Regular, Directory, Link, Special };
  FileId id;
  Type type = Type::Regular;
  std::uint32_t owner = 0;
  /// Its hard links: the names it has.
  std::uint64_t names = 0;
  /// The permission bits (and set-id and sticky bits).
  std::uint32_t permissions = 0;
  /// Its size in bytes.
  std::uint64_t size = 0;
  /// A character device (a terminal, /dev/null), which is read and written
  /// without buffering.
  bool character_device = false;
};

/// What an open descriptor is. Returns 0 or errno.
int StatusOfOpenFile(int fd, FileStatus& status);

/// The end of a walk: a handle on the directory the last component stands
/// in, and that component's entry there. Owns the handle.
class FoundFile {
 public:
  FoundFile() = default;
  ~FoundFile();
  FoundFile(FoundFile&& other) noexcept;
  FoundFile& operator=(FoundFile&& other) noexcept;
  FoundFile(const FoundFile&) = delete;
  FoundFile& operator=(const FoundFile&) = delete;

  /// The directory's handle (opened with O_PATH), -1 before a walk.
  int directory() const { return directory_; }
  /// Gives the handle to the caller, who closes it: the walk's own, or a
  /// copy of one it borrowed. Returns 0 or errno.
  int TakeDirectory(int& directory);
  /// Takes `directory` as its own, to close.
  void SetDirectory(int directory);
  /// Stands in `directory`, which stays its owner's.
  void BorrowDirectory(int directory);

  /// The directory's absolute path, as the walk went (links taken to where
  /// they lead): for telling the operator, never walked.
  std::string directory_path;
  /// The entry in the directory: as found; as written when nothing stands
  /// there; "." when the name names the directory itself.
  std::string entry;
  /// Whether something stands there; `status` tells what.
  bool exists = false;
  FileStatus status;
  /// The entry is a link of the process file system: opened, the kernel
  /// follows it; `status` is what it names.
  bool kernel_link = false;
  /// Links followed so far for this name.
  int links = 0;

 private:
  int directory_ = -1;
  bool owns_directory_ = true;
};

/// Walks `name`, its own components found as written, ignoring case, or in
/// their shaped form. The last component may be missing (`found.exists`
/// false: an Output open creates it under its written name). Returns 0 with
/// `found` set, ENOENT or ENOTDIR for a directory on the way that is missing
/// or is no directory, kForeignLink, ELOOP for more than 40 links, or another
/// errno (EACCES for a directory that may not be searched); `trace` is
/// filled either way.
int FindFile(const WalkName& name, FoundFile& found, WalkTrace& trace);

/// Looks again at the entry a walk found, which may have been renamed over
/// since: a link put there is followed as the walk would have followed it.
/// Returns as FindFile, with `found` and `trace` brought up to date.
int LookAgain(FoundFile& found, WalkTrace& trace);

/// Makes the directory that `path` names the working directory, as chdir
/// would, but walked as FindFile walks: from "/" when `path` is absolute,
/// else from the working directory (whose own path is never walked), every
/// component taken exactly as written, ".." physically, and a symbolic link
/// followed only when the running user or root owns it. Returns 0, ENOENT or
/// ENOTDIR for a component that is missing or is no directory (the last
/// one included), EACCES for a directory that may not be entered,
/// kForeignLink, ELOOP or another errno; `trace` is filled either way, its
/// `found` the absolute path as written. Nothing may hold the working
/// directory meanwhile.
int EnterDirectory(const std::string& path, WalkTrace& trace);

/// `entry` in the directory at `directory`, with one slash between them.
std::string JoinPath(const std::string& directory, const std::string& entry);

/// The directory an absolute path stands in: "/" for the root's own
/// entries and for a path without a slash.
std::string ParentPath(const std::string& path);

/// The components of a path between its slashes, in order, empty ones left
/// out.
std::vector<std::string> PathParts(std::string_view path);

/// Whether the run obeys what `owner` writes (a link it follows, a file it
/// is told to trust): the user the run runs as, or root.
bool IsTrustedOwner(std::uint32_t owner);

}  // namespace borderwright::host
