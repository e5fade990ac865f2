#pragma once

// Replacing a file whole: the new content is written to a new file beside
// the old one and renamed over it only when complete, so that a run ended by
// a run-time error, a full disk, a signal or a crash leaves either the old
// file or the new one, never a torn mixture.

#include <cstdint>
#include <string>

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

/// A replacement in progress: the new file's descriptor, the file it will
/// replace and the new file's own name.
struct Replacement {
  int fd = -1;
  std::string target;     // the file to replace, the run's own links followed
  std::string temporary;  // the new file beside it
  int cleanup_slot = -1;  // registered for removal on a terminating signal
};

/// Creates a new, empty file for writing beside `path` (beside the file a
/// symbolic link names, so that the link survives; only links that
/// ResolveOwnLinks follows are followed, another user's gives kForeignLink). An
/// existing file that could not be written in place is refused the same way
/// (EACCES, EROFS, ETXTBSY, EISDIR), and so is anything there that is not a
/// regular file (kNotRegularFile). Returns 0 or errno; on failure nothing is
/// left behind. The new file is named `.borderwright-XXXXXX`; only a kill or a
/// crash can leave one behind, and no later run removes it, since another run
/// (from another working directory) may be writing it.
int BeginReplacement(const std::string& path, Replacement& replacement);

/// Makes the replacement take effect: gives the new file the old file's
/// permission bits (and owner and group where allowed), flushes it to disk,
/// checks after the flush that the old file still has `must_still_be` (when
/// given), renames the new file over the old one and flushes the directory.
/// With `must_still_be`, the two names are exchanged and the file that was
/// really replaced is checked once more; when it was not the expected one,
/// the exchange is undone.
/// Where the file system cannot exchange two names, a plain rename follows
/// the check, and a file renamed in between the two is lost.
/// Returns 0 or errno (kChangedMeanwhile when the old file was written,
/// replaced or removed meanwhile; kNotRegularFile when something else now
/// stands there); on a failure before the rename the new file is
/// removed and the old one is untouched; a failure to flush the directory is
/// returned although the new file is already in place. Always closes the
/// descriptor.
int CommitReplacement(Replacement& replacement,
                      const FileIdentity* must_still_be);

/// Removes the new file, so the old one stays as it was. Never fails.
void AbandonReplacement(Replacement& replacement) noexcept;

// A check of a set-up replaces nothing: it only asks what a replacement
// would meet, so that it fails where the replacement would.

/// The checks of BeginReplacement, and whether the new file could be made
/// in the directory, without making anything; sets `replacement.target` and
/// leaves no descriptor. Returns 0 or what BeginReplacement would return
/// (short of a full disk, which only making the file finds).
int CheckReplacement(const std::string& path, Replacement& replacement);

/// The checks of CommitReplacement on the file that `replacement` (made by
/// CheckReplacement) would replace, without flushing or renaming anything.
/// Returns 0, kChangedMeanwhile or kNotRegularFile as CommitReplacement
/// would, or errno.
int CheckCommit(const Replacement& replacement,
                const FileIdentity* must_still_be);

}  // namespace borderwright::host
