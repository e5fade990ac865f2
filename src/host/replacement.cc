#include "host/replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "host/file_status.h"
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

// What stands under `entry` in `directory` now, not followed.
int Look(int directory, const std::string& entry, struct stat& status) {
  return fstatat(directory, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
             ? 0
             : errno;
}

int SyncDirectory(int directory) {
  // The walk's handle cannot be flushed; the directory itself is opened
  // through it.
  const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems cannot flush a directory; the rename has happened.
  return result == EINVAL ? 0 : result;
}

int Rename(const Replacement& replacement) {
  if (renameat(replacement.directory, replacement.temporary.c_str(),
               replacement.directory, replacement.target.c_str()) != 0)
    return errno;
  return 0;
}

// Creates the new file beside the old one: `.borderwright-` and six random
// letters and digits, as mkostemp would name it, but in the directory the
// walk found rather than at the end of a path. Returns 0 or errno.
int CreateNewFile(int directory, std::string& entry, int& fd) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) !=
        static_cast<ssize_t>(sizeof random)) {
      // No randomness yet at boot: the clock and the process differ enough
      // between tries, and O_EXCL settles a clash.
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      unsigned long long bits =
          static_cast<unsigned long long>(now.tv_nsec) ^
          (static_cast<unsigned long long>(getpid()) << 20) ^
          static_cast<unsigned long long>(tries) << 40;
      for (unsigned char& byte : random) {
        byte = static_cast<unsigned char>(bits);
        bits = bits >> 7 | bits << 57;
      }
    }
    std::string name = ".borderwright-";
    for (unsigned char byte : random) name += kLetters[byte % kLetters.size()];
    const int opened =
        openat(directory, name.c_str(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (opened >= 0) {
      entry = name;
      fd = opened;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// An extended attribute the new file need not have: one the file system
// does not keep, or that the running user may not set (security.* and
// trusted.* for an ordinary user), or one gone meanwhile.
bool PassedOver(int error) {
  return error == EOPNOTSUPP || error == EPERM || error == EACCES ||
         error == ENODATA;
}

// The names of the extended attributes of a file, each ended by a zero byte,
// through `list` (flistxattr or llistxattr bound to the file). Returns 0 or
// errno; a file system without them has none.
template <typename List>
int AttributeNames(List list, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> buffer;
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == EOPNOTSUPP ? 0 : errno;
    if (size == 0) return 0;
    buffer.resize(static_cast<std::size_t>(size));
    const ssize_t got = list(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      break;
    }
    // Grown since it was asked: ask again.
    if (errno != ERANGE) return errno;
  }
  for (std::size_t at = 0; at < buffer.size();) {
    const std::string name(buffer.data() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return 0;
}

// The value of one extended attribute through `get`.
template <typename Get>
int AttributeValue(Get get, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) return 0;
    const ssize_t got = get(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// Gives the new file `to` the extended attributes of the old file `entry`
// in `directory` (an ACL that lets the message system write its own message,
// a security label), and takes from it those it got at its creation (from
// a directory's default ACL) that the old one lacks. Returns 0 or the errno
// of an attribute the new file should have and could not get.
int CopyExtendedAttributes(int directory, const std::string& entry, int to) {
  // Read through a descriptor of its own; where the running user may not
  // read the old file, through the process file system's name for it.
  const int from =
      openat(directory, entry.c_str(),
             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const std::string path =
      from >= 0 ? std::string()
                : "/proc/self/fd/" + std::to_string(directory) + "/" + entry;
  if (from < 0 && errno != EACCES && errno != EPERM) return errno;
  const auto list = [&](char* list_buffer, std::size_t size) {
    return from >= 0 ? flistxattr(from, list_buffer, size)
                     : llistxattr(path.c_str(), list_buffer, size);
  };
  std::vector<std::string> old_names, new_names;
  int result = AttributeNames(list, old_names);
  std::vector<char> value;
  for (const std::string& name : old_names) {
    if (result != 0) break;
    const auto get = [&](void* value_buffer, std::size_t size) {
      return from >= 0
                 ? fgetxattr(from, name.c_str(), value_buffer, size)
                 : lgetxattr(path.c_str(), name.c_str(), value_buffer, size);
    };
    int got = AttributeValue(get, value);
    if (got == 0 &&
        fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
      got = errno;
    }
    if (got != 0 && !PassedOver(got)) result = got;
  }
  if (from >= 0) close(from);
  if (result == 0) {
    result = AttributeNames(
        [&](char* list_buffer, std::size_t size) {
          return flistxattr(to, list_buffer, size);
        },
        new_names);
  }
  for (const std::string& name : new_names) {
    if (result != 0) break;
    if (std::find(old_names.begin(), old_names.end(), name) !=
        old_names.end()) {
      continue;
    }
    if (fremovexattr(to, name.c_str()) != 0 && !PassedOver(errno))
      result = errno;
  }
  return result;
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
  const int directory = replacement.directory;
  const char* const temporary = replacement.temporary.c_str();
  const char* const target = replacement.target.c_str();
  if (renameat2(directory, temporary, directory, target, RENAME_EXCHANGE) !=
      0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
      return Rename(replacement);
    return errno == ENOENT ? kChangedMeanwhile : errno;
  }
  struct stat replaced;
  if (fstatat(directory, temporary, &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
      IdentityOf(replaced) == must_still_be) {
    if (unlinkat(directory, temporary, 0) != 0) {
      // The new file has the name; the old copy stays beside it, for the
      // operator to remove.
      const int error = errno;
      replacement.left_behind =
          JoinPath(replacement.directory_path, replacement.temporary);
      KeepWhatStandsThere(replacement);
      return error;
    }
    return 0;
  }
  // Undone: the newer file gets its name back, by exchange, or by a rename
  // when the other program removed the name meanwhile.
  if (renameat2(directory, temporary, directory, target, RENAME_EXCHANGE) !=
          0 &&
      !(errno == ENOENT && renameat2(directory, temporary, directory, target,
                                     RENAME_NOREPLACE) == 0)) {
    KeepWhatStandsThere(replacement);
    return kChangedMeanwhile;
  }
  // Only the run's own file may be removed from the new file's name. When
  // the other program put a message in once more meanwhile, the undoing
  // moved that latest one here: it takes the name again, and the one it
  // superseded stays here for the operator.
  struct stat back;
  if (fstatat(directory, temporary, &back, AT_SYMLINK_NOFOLLOW) != 0 ||
      back.st_dev != own.st_dev || back.st_ino != own.st_ino) {
    renameat2(directory, temporary, directory, target, RENAME_EXCHANGE);
    KeepWhatStandsThere(replacement);
  }
  return kChangedMeanwhile;
}

void CloseDirectory(Replacement& replacement) {
  if (replacement.directory >= 0) close(replacement.directory);
  replacement.directory = -1;
}

}  // namespace

int IdentityOfOpenFile(int fd, FileIdentity& identity) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  identity = IdentityOf(status);
  return 0;
}

namespace {

// Whether the file a walk found may be replaced: 0, or what refuses it.
int CheckReplaceable(const FoundFile& found, const FileDemands& demands) {
  // A file that could not be opened for writing in place is not replaced
  // either: a read-only message file stays refused as it always was. It is
  // asked, never opened: even an open for writing that writes nothing tells
  // a program watching the file (the one that owns the message) that it was
  // written. Only a regular file is ever replaced: a rename over a device
  // node or a FIFO would destroy it, and a link of the process file system
  // names an open file, not a name to replace.
  if (found.exists) {
    FileDemands regular = demands;
    regular.regular_only = true;
    if (int refusal = CheckDemands(found.status, regular)) return refusal;
    if (found.kernel_link) return kNotRegularFile;
    if (faccessat(found.directory(), found.entry.c_str(), W_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
  }
  return 0;
}

// A check's replacement, which makes nothing: below.
int BeginDiscarding(FoundFile& found, const FileDemands& demands,
                    Replacement& replacement);
int CommitDiscarding(Replacement& replacement,
                     const std::optional<FileIdentity>& must_still_be);

}  // namespace

// For a symbolic link the walk followed, the new file is made beside the
// file it leads to, so that the link survives. An existing file that could
// not be written in place is refused the same way as writing it would be.
// The new file is named `.borderwright-XXXXXX`; only a kill or a crash can
// leave one behind, and no later run removes it, since another run (from
// another working directory) may be writing it.
int BeginReplacement(FoundFile& found, const FileDemands& demands,
                     Replacement& replacement, Replacing replacing) {
  replacement = Replacement();
  if (int result = CheckReplaceable(found, demands); result != 0) return result;
  if (replacing == Replacing::Nothing)
    return BeginDiscarding(found, demands, replacement);
  // Created and registered with the terminating signals held, and later
  // renamed and forgotten the same way, so that a signal in between can
  // neither leave a new file nobody removes nor remove a name that is
  // already the real file.
  int directory = -1;
  if (int result = found.TakeDirectory(directory)) return result;
  replacement.directory = directory;
  TerminationSignalsHeld held;
  std::string temporary;
  int fd = -1;
  if (int result = CreateNewFile(directory, temporary, fd)) {
    CloseDirectory(replacement);
    return result;
  }
  replacement.fd = fd;
  replacement.directory_path = found.directory_path;
  replacement.target = found.entry;
  replacement.temporary = temporary;
  replacement.demands = demands;
  replacement.cleanup_slot =
      RegisterCleanupFile(replacement.directory, replacement.temporary);
  return 0;
}

namespace {

// Gives the new file what the old one has: its owner, group, permission
// bits and extended attributes; a new name gets the bits the umask leaves.
// Returns 0 or the refusal.
int LendOldAttributes(Replacement& replacement) {
  int result = 0;
  // The old file's owner, group, permission bits and extended attributes go
  // onto the new file before it is flushed, so they reach the disk with its
  // content. The owner and group can only be kept where the host lets us;
  // the bits always are.
  struct stat old_status;
  const int looked =
      Look(replacement.directory, replacement.target, old_status);
  if (looked == 0) {
    // Whatever was put there since the start is replaced only when it is a
    // regular file the run may take, and only then does it lend the new
    // file anything.
    FileDemands regular = replacement.demands;
    regular.regular_only = true;
    result = CheckDemands(StatusOf(old_status), regular);
    if (result == EISDIR) result = kNotRegularFile;
    if (result == 0 &&
        fchown(replacement.fd, old_status.st_uid, old_status.st_gid) != 0 &&
        fchown(replacement.fd, static_cast<uid_t>(-1), old_status.st_gid) !=
            0) {
      // An ordinary user may not give a file away, but may keep its group
      // when a member of it, so those who share the message can still
      // write it; otherwise the new file keeps ours.
    }
    if (result == 0 &&
        fchmod(replacement.fd, old_status.st_mode & 07777) != 0) {
      result = errno;
    }
    if (result == 0) {
      result = CopyExtendedAttributes(replacement.directory, replacement.target,
                                      replacement.fd);
    }
  } else if (looked == ENOENT) {
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(replacement.fd, 0666 & ~mask) != 0) result = errno;
  } else {
    result = looked;
  }
  return result;
}

// Whether the file at the name is still `must_still_be`. Returns 0,
// kChangedMeanwhile or the refusal of the look.
int StillTheSame(Replacement& replacement, const FileIdentity& must_still_be) {
  struct stat now;
  const int still = Look(replacement.directory, replacement.target, now);
  if (still != 0) return still == ENOENT ? kChangedMeanwhile : still;
  if (!(IdentityOf(now) == must_still_be)) return kChangedMeanwhile;
  return 0;
}

}  // namespace

// Extended attributes (ACLs, security labels) that the file system or the
// running user may not set are passed over, and those the new file got at
// its creation that the old one lacks are removed. The identity is checked
// after the flush. With `must_still_be`, the two names are exchanged and the
// file that was really replaced is checked once more; when it was not the
// expected one, the exchange is undone, and when it was, it is removed.
// Where the file system cannot exchange two names, a plain rename follows
// the check, and a file renamed in between the two is lost.
int CommitReplacement(Replacement& replacement,
                      const std::optional<FileIdentity>& must_still_be) {
  if (replacement.discards) return CommitDiscarding(replacement, must_still_be);
  int result = LendOldAttributes(replacement);
  if (result == 0 && fsync(replacement.fd) != 0) result = errno;
  struct stat own {};
  if (result == 0 && fstat(replacement.fd, &own) != 0) result = errno;
  if (close(replacement.fd) != 0 && result == 0) result = errno;
  replacement.fd = -1;

  // The flush may have taken a while; only now is it known whether the old
  // file is still the one whose content the new one was made from.
  if (result == 0 && must_still_be.has_value())
    result = StillTheSame(replacement, *must_still_be);
  if (result != 0) {
    AbandonReplacement(replacement);
    return result;
  }
  {
    TerminationSignalsHeld held;
    result = must_still_be.has_value()
                 ? ExchangeIfStillTheSame(replacement, *must_still_be, own)
                 : Rename(replacement);
    if (result == 0) {
      ForgetCleanupFile(replacement.cleanup_slot);
      replacement.cleanup_slot = -1;
      replacement.temporary.clear();
    }
  }
  if (result != 0 && replacement.left_behind.empty()) {
    AbandonReplacement(replacement);
    return result;
  }
  // The rename is only safe from a crash once the directory is on disk; a
  // failure here is reported although the new file is already in place.
  const int synced = SyncDirectory(replacement.directory);
  CloseDirectory(replacement);
  return result != 0 ? result : synced;
}

void AbandonReplacement(Replacement& replacement) noexcept {
  if (replacement.fd >= 0) {
    close(replacement.fd);
    replacement.fd = -1;
  }
  if (!replacement.temporary.empty() && replacement.directory >= 0)
    unlinkat(replacement.directory, replacement.temporary.c_str(), 0);
  ForgetCleanupFile(replacement.cleanup_slot);
  replacement.cleanup_slot = -1;
  replacement.temporary.clear();
  CloseDirectory(replacement);
}

namespace {

// A replacement that makes nothing, once CheckReplaceable has passed: the
// new file would be made in the directory found.
int BeginDiscarding(FoundFile& found, const FileDemands& demands,
                    Replacement& replacement) {
  if (faccessat(found.directory(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    return errno;
  replacement.directory_path = found.directory_path;
  replacement.target = found.entry;
  replacement.demands = demands;
  replacement.discards = true;
  return found.TakeDirectory(replacement.directory);
}

// What the rename of a replacement that makes nothing would find.
int CommitDiscarding(Replacement& replacement,
                     const std::optional<FileIdentity>& must_still_be) {
  struct stat status;
  int result = Look(replacement.directory, replacement.target, status);
  if (result == ENOENT) {
    result = must_still_be.has_value() ? kChangedMeanwhile : 0;
  } else if (result == 0) {
    FileDemands regular = replacement.demands;
    regular.regular_only = true;
    result = CheckDemands(StatusOf(status), regular);
    if (result == EISDIR) result = kNotRegularFile;
    if (result == 0 && must_still_be.has_value() &&
        !(IdentityOf(status) == *must_still_be)) {
      result = kChangedMeanwhile;
    }
  }
  CloseDirectory(replacement);
  return result;
}

}  // namespace

}  // namespace borderwright::host
