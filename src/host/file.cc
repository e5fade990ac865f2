#include "host/file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/refusal.h"

namespace borderwright::host {

bool EffectiveUserIsRoot() { return geteuid() == 0; }

int CheckDemands(const FileStatus& status, const FileDemands& demands) {
  using Type = FileStatus::Type;
  // Linux lets a directory be opened for reading; the system never could.
  if (status.type == Type::Directory) return EISDIR;
  const bool special = status.type != Type::Regular;
  if (demands.regular_only && special) return kNotRegularFile;
  if (demands.root_only || demands.instructions) {
    // A second name may be a hard link to a file only root may read, put
    // beside the run's files by whoever may write their directory.
    if (status.names > 1) return kSeveralNames;
    if (special && status.owner != 0) return kForeignSpecialFile;
  }
  if (demands.instructions &&
      (status.owner != 0 || (status.permissions & (S_IWGRP | S_IWOTH)) != 0)) {
    return kUntrustedInstructions;
  }
  return 0;
}

namespace {

// A root-owned file in a directory that another user may write is no proof
// that root chose its content: that user may have renamed it there from any
// file root left in the directory, a framed copy of an earlier run say. So
// a run as root takes its instructions only from a directory that is root's
// and that neither its group nor others may write.
int CheckInstructionDirectory(int directory) {
  struct stat status;
  if (fstat(directory, &status) != 0) return errno;
  if (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return kUntrustedDirectory;
  return 0;
}

// As many times as a link may be renamed in under the found name before
// the open gives up; the kernel's own limit on links in one name.
constexpr int kMaxLookAgain = 40;

// The open of OpenForReading and OpenForWriting: relative to the directory
// the walk found, never through a link it has not looked at.
int OpenFound(FoundFile& found, int flags, const FileDemands& demands, int& fd,
              WalkTrace& trace) {
  // Without O_NONBLOCK the open of a FIFO waits for the other end, for ever;
  // it is dropped once the file is known to be one the run may take.
  const bool guarded =
      demands.regular_only || demands.root_only || demands.instructions;
  for (int tries = 0;; ++tries) {
    if (found.exists) {
      if (int refusal = CheckDemands(found.status, demands)) return refusal;
    } else if ((flags & O_CREAT) == 0) {
      return ENOENT;
    }
    // Asked again after each look again: a link renamed in may lead to
    // another directory.
    if (demands.instructions) {
      if (int refusal = CheckInstructionDirectory(found.directory()))
        return refusal;
    }
    const int open_flags = flags | (guarded ? O_NONBLOCK : 0) |
                           (found.kernel_link ? 0 : O_NOFOLLOW);
    const int opened =
        openat(found.directory(), found.entry.c_str(), open_flags, 0666);
    if (opened < 0) {
      const int error = errno;
      // A link renamed in since the walk looked: looked at in its turn.
      if (error == ELOOP && !found.kernel_link && tries < kMaxLookAgain) {
        if (int result = LookAgain(found, trace)) return result;
        continue;
      }
      // A socket, or a device without a driver, cannot even be opened.
      if (demands.regular_only && (error == ENXIO || error == ENODEV))
        return kNotRegularFile;
      return error;
    }
    // What was opened is what counts: the name may lead to another file
    // since the walk looked.
    FileStatus status;
    int result = StatusOfOpenFile(opened, status);
    if (result == 0) {
      found.exists = true;
      found.status = status;
      result = CheckDemands(status, demands);
    }
    // From here on it waits for the disk, or for its writer, as any other
    // file does; Linux takes no notice of O_NONBLOCK on a regular file.
    if (result == 0 && guarded && status.type != FileStatus::Type::Regular) {
      // The flags it was opened with are known: no need to ask for them.
      if (fcntl(opened, F_SETFL, open_flags & ~O_NONBLOCK) != 0) result = errno;
    }
    if (result != 0) {
      close(opened);
      return result;
    }
    fd = opened;
    return 0;
  }
}

}  // namespace

// What stands there is checked against the demands before it is opened and
// what was opened once more after; whenever any demand is made, it is opened
// without blocking, so that a FIFO is never waited for before it is known
// what it is. A link renamed in since the walk is looked at as the walk
// would have (LookAgain).
int OpenForReading(FoundFile& found, const FileDemands& demands, int& fd,
                   WalkTrace& trace) {
  return OpenFound(found, O_RDONLY | O_CLOEXEC | O_NOCTTY, demands, fd, trace);
}

int OpenForWriting(FoundFile& found, const FileDemands& demands, int& fd,
                   WalkTrace& trace) {
  return OpenFound(found, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, demands,
                   fd, trace);
}

void OpenMissingStandardStreams() noexcept {
  // One look at all three: a closed one comes back marked invalid.
  struct pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(streams, 3, 0) < 0) return;
  for (int fd = 0; fd <= 2; ++fd) {
    if ((streams[fd].revents & POLLNVAL) == 0) continue;
    // The lowest free number: this one, as those below it are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

int ReadBlock(int fd, char* buffer, std::size_t size, std::size_t& got) {
  for (;;) {
    ssize_t result = read(fd, buffer, size);
    if (result >= 0) {
      got = static_cast<std::size_t>(result);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int WriteBlock(int fd, const char* data, std::size_t size,
               std::size_t& written) {
  written = 0;
  while (written < size) {
    ssize_t result = write(fd, data + written, size - written);
    if (result < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (result == 0) return kNothingWritten;
    written += static_cast<std::size_t>(result);
  }
  return 0;
}

int Empty(int fd) { return ftruncate(fd, 0) == 0 ? 0 : errno; }

int Close(int fd) {
  // After EINTR the descriptor is gone on Linux; closing again could close
  // someone else's.
  if (close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

}  // namespace borderwright::host
