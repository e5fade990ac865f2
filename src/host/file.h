#pragma once

// The host's files as the text file channels need them: finding a name's
// components in directories that tell letter case apart and hold long
// names, opening for reading or writing, moving blocks of bytes, cutting a
// file to nothing, and telling when two names reach the same file.
//
// Every function here returns 0, the errno the host gave or one of the
// host's own refusals (host/refusal.h); none throws.
// The text file subsystem turns an errno into a run-time error number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace borderwright::host {

/// The working directory as the host names it (an absolute path). Returns
/// 0 or errno.
int CurrentDirectory(std::string& path);

/// `entry` in `directory`, with one slash between them.
std::string JoinPath(const std::string& directory, const std::string& entry);

/// One component of a name: as the name wrote it, and in its shaped
/// upper-case 8-plus-3 form.
struct ComponentSpelling {
  std::string written;
  std::string shaped;
};

/// The entry in `directory` that a component names, by three tries: the
/// entry spelled exactly as written; else one equal to it ignoring ASCII
/// case; else one equal, ignoring case, to the shaped form. When several
/// entries are equal in one try, the first in byte order wins. Returns 0
/// with `entry` set, ENOENT when no entry fits, or the errno of a directory
/// that cannot be searched.
int FindEntry(const std::string& directory, const ComponentSpelling& component,
              std::string& entry);

/// Which file a path reaches: its device and inode, symbolic links
/// followed.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// The file `path` reaches. Returns 0 or errno (ENOENT when nothing is
/// there).
int IdOfPath(const std::string& path, FileId& id);
/// The file an open descriptor reaches. Returns 0 or errno.
int IdOfOpenFile(int fd, FileId& id);

// The message directory is written by another program, so whatever stands
// under a name there may have been planted. A symbolic link in the last
// component of a name that the run opens or replaces is followed, link by
// link, only while each link belongs to the running user or to root; a link
// of anyone else is refused with kForeignLink and nothing is opened through
// it.
// The directories on the way are the operator's and are taken as they are.

/// The name the symbolic links in the last component of `path` lead to, each
/// link owned by the running user or root; `path` itself when it is no link,
/// and the name a link leads to when nothing stands there yet. Returns 0 with
/// `resolved` set, kForeignLink for another user's link, ELOOP for a chain of
/// more than 40 links, or errno.
int ResolveOwnLinks(const std::string& path, std::string& resolved);

/// Opens an existing file for reading only, following only the links that
/// ResolveOwnLinks follows. A directory is refused with EISDIR. With
/// `regular_only`, anything but a regular file (a FIFO, a socket, a device)
/// is refused with kNotRegularFile without waiting for it: it is opened without
/// blocking and looked at before anything is read. Returns 0 with `fd` set,
/// or errno.
int OpenForReading(const std::string& path, bool regular_only, int& fd);

/// Opens a file for writing only, creating an empty ordinary file when it
/// is missing; an existing file is not emptied. Follows only the links that
/// ResolveOwnLinks follows; `regular_only` as for OpenForReading. Returns 0
/// with `fd` set, or errno.
int OpenForWriting(const std::string& path, bool regular_only, int& fd);

/// Opens /dev/null on each of the standard input, output and error that is
/// closed, so that no file of the run takes a standard stream's number and
/// gets what is written to that stream.
void OpenMissingStandardStreams() noexcept;

/// Whether an open descriptor is a character device (a terminal,
/// /dev/null), which is read and written without buffering.
bool IsCharacterDevice(int fd);

/// Reads up to `size` bytes. Returns 0 with `got` set (0 at the end of the
/// file), or errno. An interrupted read is retried.
int ReadBlock(int fd, char* buffer, std::size_t size, std::size_t& got);

/// Writes all `size` bytes. Returns 0 with `written == size`, or errno with
/// `written` the bytes the file took; a write that takes nothing without an
/// errno gives kNothingWritten.
int WriteBlock(int fd, const char* data, std::size_t size,
               std::size_t& written);

/// Cuts a file open for writing to length 0. Returns 0 or errno.
int Empty(int fd);

/// Closes a descriptor. Returns 0 or errno (the descriptor is closed
/// either way).
int Close(int fd);

}  // namespace borderwright::host
