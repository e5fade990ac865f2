#include "host/replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file.h"
#include "host/refusal.h"
#include "host/signals.h"

namespace borderwright::host {

namespace {

FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modified_seconds = status.st_mtim.tv_sec;
  identity.modified_nanoseconds = status.st_mtim.tv_nsec;
  return identity;
}

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems cannot flush a directory; the rename has happened.
  return result == EINVAL ? 0 : result;
}

int Rename(const Replacement& replacement) {
  if (rename(replacement.temporary.c_str(), replacement.target.c_str()) != 0)
    return errno;
  return 0;
}

// Keeps what stands under the new file's name: it is no longer the run's
// own unfinished file, so removing it could lose a message.
void KeepWhatStandsThere(Replacement& replacement) {
  ForgetCleanupFile(replacement.cleanup_slot);
  replacement.cleanup_slot = -1;
  replacement.temporary.clear();
}

// Between the last look at the old file and the rename, the other program
// may still put a newer file in its place. Exchanging the two names instead
// lets the file that was really replaced be looked at afterwards: when it is
// not the one the new content was made from, the exchange is undone and the
// newer file keeps its name. Where the host cannot exchange names, a plain
// rename follows the look just made. `own` is the new file itself.
int ExchangeIfStillTheSame(Replacement& replacement,
                           const FileIdentity& must_still_be,
                           const struct stat& own) {
  const char* const temporary = replacement.temporary.c_str();
  const char* const target = replacement.target.c_str();
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
      return Rename(replacement);
    return errno == ENOENT ? kChangedMeanwhile : errno;
  }
  struct stat replaced;
  if (lstat(temporary, &replaced) == 0 &&
      IdentityOf(replaced) == must_still_be) {
    unlink(temporary);
    return 0;
  }
  // Undone: the newer file gets its name back, by exchange, or by a rename
  // when the other program removed the name meanwhile.
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) != 0 &&
      !(errno == ENOENT && renameat2(AT_FDCWD, temporary, AT_FDCWD, target,
                                     RENAME_NOREPLACE) == 0)) {
    KeepWhatStandsThere(replacement);
    return kChangedMeanwhile;
  }
  // Only the run's own file may be removed from the new file's name. When
  // the other program put a message in once more meanwhile, the undoing
  // moved that latest one here: it takes the name again, and the one it
  // superseded stays here for the operator.
  struct stat back;
  if (lstat(temporary, &back) != 0 || back.st_dev != own.st_dev ||
      back.st_ino != own.st_ino) {
    renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE);
    KeepWhatStandsThere(replacement);
  }
  return kChangedMeanwhile;
}

}  // namespace

int IdentityOfOpenFile(int fd, FileIdentity& identity) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  identity = IdentityOf(status);
  return 0;
}

namespace {

// The file that replacing `path` would replace, in `target`, when it may be
// replaced. The link is kept and the file it leads to replaced (also a file
// that does not exist yet), but only through links the run may follow.
int ReplaceableTarget(const std::string& path, std::string& target) {
  if (int result = ResolveOwnLinks(path, target); result != 0) return result;
  // A file that could not be opened for writing in place is not replaced
  // either: a read-only message file stays refused as it always was. It is
  // asked, never opened: even an open for writing that writes nothing tells
  // a program watching the file (the one that owns the message) that it was
  // written. Only a regular file is ever replaced: a rename over a device
  // node or a FIFO would destroy it.
  struct stat status;
  if (lstat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return kNotRegularFile;
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      return errno;
  } else if (errno != ENOENT) {
    return errno;
  }
  return 0;
}

}  // namespace

int BeginReplacement(const std::string& path, Replacement& replacement) {
  replacement = Replacement();
  std::string target;
  if (int result = ReplaceableTarget(path, target); result != 0) return result;
  std::string pattern = DirectoryOf(target) + "/.borderwright-XXXXXX";
  // Created and registered with the terminating signals held, and later
  // renamed and forgotten the same way, so that a signal in between can
  // neither leave a new file nobody removes nor remove a name that is
  // already the real file.
  TerminationSignalsHeld held;
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  replacement.fd = fd;
  replacement.target = target;
  replacement.temporary = pattern;
  replacement.cleanup_slot = RegisterCleanupFile(pattern);
  return 0;
}

int CommitReplacement(Replacement& replacement,
                      const FileIdentity* must_still_be) {
  int result = 0;
  // The old file's owner, group and permission bits go onto the new file
  // before it is flushed, so they reach the disk with its content. The owner
  // and group can only be kept where the host lets us; the bits always are.
  struct stat old_status;
  if (lstat(replacement.target.c_str(), &old_status) == 0) {
    // Whatever was put there since the start is replaced only when it is a
    // regular file, and only then does it lend the new file anything.
    if (!S_ISREG(old_status.st_mode)) {
      result = kNotRegularFile;
    } else if (fchown(replacement.fd, old_status.st_uid, old_status.st_gid) !=
                   0 &&
               fchown(replacement.fd, static_cast<uid_t>(-1),
                      old_status.st_gid) != 0) {
      // An ordinary user may not give a file away, but may keep its group
      // when a member of it, so those who share the message can still
      // write it; otherwise the new file keeps ours.
    }
    if (result == 0 &&
        fchmod(replacement.fd, old_status.st_mode & 07777) != 0) {
      result = errno;
    }
  } else if (errno == ENOENT) {
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(replacement.fd, 0666 & ~mask) != 0) result = errno;
  } else {
    result = errno;
  }
  if (result == 0 && fsync(replacement.fd) != 0) result = errno;
  struct stat own {};
  if (result == 0 && fstat(replacement.fd, &own) != 0) result = errno;
  if (close(replacement.fd) != 0 && result == 0) result = errno;
  replacement.fd = -1;

  // The flush may have taken a while; only now is it known whether the old
  // file is still the one whose content the new one was made from.
  if (result == 0 && must_still_be != nullptr) {
    struct stat now;
    if (lstat(replacement.target.c_str(), &now) != 0) {
      result = errno == ENOENT ? kChangedMeanwhile : errno;
    } else if (!(IdentityOf(now) == *must_still_be)) {
      result = kChangedMeanwhile;
    }
  }
  if (result != 0) {
    AbandonReplacement(replacement);
    return result;
  }
  {
    TerminationSignalsHeld held;
    result = must_still_be != nullptr
                 ? ExchangeIfStillTheSame(replacement, *must_still_be, own)
                 : Rename(replacement);
    if (result == 0) {
      ForgetCleanupFile(replacement.cleanup_slot);
      replacement.cleanup_slot = -1;
      replacement.temporary.clear();
    }
  }
  if (result != 0) {
    AbandonReplacement(replacement);
    return result;
  }
  // The rename is only safe from a crash once the directory is on disk; a
  // failure here is reported although the new file is already in place.
  return SyncDirectory(DirectoryOf(replacement.target));
}

void AbandonReplacement(Replacement& replacement) noexcept {
  if (replacement.fd >= 0) {
    close(replacement.fd);
    replacement.fd = -1;
  }
  if (!replacement.temporary.empty()) unlink(replacement.temporary.c_str());
  ForgetCleanupFile(replacement.cleanup_slot);
  replacement.cleanup_slot = -1;
  replacement.temporary.clear();
}

int CheckReplacement(const std::string& path, Replacement& replacement) {
  replacement = Replacement();
  std::string target;
  if (int result = ReplaceableTarget(path, target); result != 0) return result;
  // The new file would be made in the target's directory.
  if (faccessat(AT_FDCWD, DirectoryOf(target).c_str(), W_OK | X_OK,
                AT_EACCESS) != 0) {
    return errno;
  }
  replacement.target = target;
  return 0;
}

int CheckCommit(const Replacement& replacement,
                const FileIdentity* must_still_be) {
  struct stat status;
  if (lstat(replacement.target.c_str(), &status) != 0) {
    if (errno != ENOENT) return errno;
    return must_still_be != nullptr ? kChangedMeanwhile : 0;
  }
  if (!S_ISREG(status.st_mode)) return kNotRegularFile;
  if (must_still_be != nullptr && !(IdentityOf(status) == *must_still_be))
    return kChangedMeanwhile;
  return 0;
}

}  // namespace borderwright::host
