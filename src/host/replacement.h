#pragma once

// Replacing a file whole: the new content is written to a new file beside
// the old one and renamed over it only when complete, so that a run ended by
// a run-time error, a full disk, a signal or a crash leaves either the old
// file or the new one, never a torn mixture.

#include <cstdint>
#include <optional>
#include <string>

#include "host/file.h"

namespace borderwright::host {

/// What tells a file apart from a newer one written in its place.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of an open file. Returns 0 or errno.
int IdentityOfOpenFile(int fd, FileIdentity& identity);

/// A replacement in progress: the new file's descriptor, and the directory
/// both files stand in with their entries there.
struct Replacement {
  int fd = -1;
  /// The directory of the file to replace, held open (the walk's handle).
  int directory = -1;
  /// The file to replace, opened at the start and checked to be the one
  /// the walk found (-1 for a new name): the new file's owner, group,
  /// permission bits and extended attributes come from it alone.
  int old_file = -1;
  /// `old_file` only names the file (the running user may not read it).
  bool old_file_named_only = false;
  /// Its absolute path, for telling the operator; never walked.
  std::string directory_path;
  std::string target;     // the entry of the file to replace
  std::string temporary;  // the entry of the new file beside it
  /// After a failed removal of the old copy: its absolute path, left
  /// beside the new file that has taken the name.
  std::string left_behind;
  FileDemands demands;
  int cleanup_slot = -1;  // registered for removal on a terminating signal
  /// A check of a set-up: no new file (`fd` -1), nothing renamed.
  bool discards = false;
};

/// What a replacement makes: a new file put in place, or, for a check of a
/// set-up, nothing, with the same refusals short of a full disk (which only
/// making the file finds).
enum class Replacing { NewFile, Nothing };

/// Creates a new, empty file for writing beside the file a walk found,
/// taking over the walk's handle on the directory; refuses what could not be
/// written in place. The new file is made for its owner alone (mode 0600)
/// and, while still empty, given to the old file's owner and group where the
/// old file is not root's, otherwise to the directory's owner and group.
/// Returns 0, errno (EACCES, EROFS, ETXTBSY, EISDIR), kNotRegularFile,
/// kChangedMeanwhile (another file now stands where the walk found the old
/// one), kNotGivenAway (a run as root could not give the new file away) or
/// what `demands` refuse; on failure nothing is left behind. With
/// Replacing::Nothing, makes no file and leaves no descriptor: asks only
/// whether the new file could be made in the directory.
int BeginReplacement(FoundFile& found, const FileDemands& demands,
                     Replacement& replacement,
                     Replacing replacing = Replacing::NewFile);

/// Makes the replacement take effect: the new file, with the permission
/// bits and extended attributes of the old file opened at the start (a new
/// name: the bits a file made in the directory gets), flushed to disk
/// and renamed over the old one, while the old file still has
/// `must_still_be` (when given). Always closes the descriptor and the
/// directory.
/// Returns 0, errno, kChangedMeanwhile (the old file written, replaced or
/// removed meanwhile) or kNotRegularFile (something else now there); on a
/// failure before the rename the old file is untouched. A failure to remove
/// the old copy (`left_behind` names it) or to flush the directory is
/// returned although the new file is already in place. A replacement that
/// `discards` only looks at the file it would replace, as the rename
/// would find it, and closes the directory.
int CommitReplacement(Replacement& replacement,
                      const std::optional<FileIdentity>& must_still_be);

/// Removes the new file, so the old one stays as it was, and closes the
/// directory. Never fails.
void AbandonReplacement(Replacement& replacement) noexcept;

}  // namespace borderwright::host
