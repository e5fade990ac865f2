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

// The process file system's name for the open file `fd`: a way to its
// extended attributes when the descriptor itself cannot give them (one that
// only names the file).
std::string NameOfOpenFile(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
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

// Gives the new file `to` the extended attributes of the old file `from`
// (an ACL that lets the message system write its own message, a security
// label), and takes from it those it got at its creation (from a
// directory's default ACL) that the old one lacks. `from` may only name the
// file (`named_only`), when the running user may not read it: its
// attributes are then read through the process file system's name for the
// descriptor. Returns 0 or the errno of an attribute the new file should
// have and could not get.
int CopyExtendedAttributes(int from, bool named_only, int to) {
  const std::string path = named_only ? NameOfOpenFile(from) : std::string();
  const auto list = [&](char* list_buffer, std::size_t size) {
    return named_only ? listxattr(path.c_str(), list_buffer, size)
                      : flistxattr(from, list_buffer, size);
  };
  std::vector<std::string> old_names, new_names;
  int result = AttributeNames(list, old_names);
  std::vector<char> value;
  for (const std::string& name : old_names) {
    if (result != 0) break;
    const auto get = [&](void* value_buffer, std::size_t size) {
      return named_only
                 ? getxattr(path.c_str(), name.c_str(), value_buffer, size)
                 : fgetxattr(from, name.c_str(), value_buffer, size);
    };
    int got = AttributeValue(get, value);
    if (got == 0 &&
        fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
      got = errno;
    }
    if (got != 0 && !PassedOver(got)) result = got;
  }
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

// Closes the directory and the old file, which the replacement held until
// its end.
void CloseDirectory(Replacement& replacement) {
  if (replacement.directory >= 0) close(replacement.directory);
  replacement.directory = -1;
  if (replacement.old_file >= 0) close(replacement.old_file);
  replacement.old_file = -1;
}

}  // namespace

int IdentityOfOpenFile(int fd, FileIdentity& identity) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  identity = IdentityOf(status);
  return 0;
}

namespace {

// Whether what stands under the name to replace, looked at just before the
// rename, is still a regular file the run may take: 0 or the refusal. A
// rename over anything else would destroy it.
int CheckRegularTarget(const struct stat& status, const FileDemands& demands) {
  FileDemands regular = demands;
  regular.regular_only = true;
  const int result = CheckDemands(StatusOf(status), regular);
  return result == EISDIR ? kNotRegularFile : result;
}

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

// Opens the file to replace as it stands now, never through a link and
// never waiting for a FIFO, and checks that it is the regular file the walk
// found: what the new file is given comes from this descriptor alone, never
// from a later look at the name, which whoever may write the directory can
// change meanwhile. Leaves `old_file` at -1 when the name has gone since the
// walk. Returns 0 or the refusal.
int OpenOldFile(const FoundFile& found, Replacement& replacement) {
  constexpr int kFlags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  const char* const entry = found.entry.c_str();
  int fd = openat(replacement.directory, entry, O_RDONLY | O_NONBLOCK | kFlags);
  bool named_only = false;
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    // A file the running user may write but not read still lends its
    // attributes.
    fd = openat(replacement.directory, entry, O_PATH | kFlags);
    named_only = true;
  }
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    return errno == ELOOP ? kChangedMeanwhile : errno;
  }
  struct stat status;
  int result = fstat(fd, &status) == 0 ? 0 : errno;
  if (result == 0 &&
      (!S_ISREG(status.st_mode) || status.st_dev != found.status.id.device ||
       status.st_ino != found.status.id.inode)) {
    result = kChangedMeanwhile;
  }
  if (result != 0) {
    close(fd);
    return result;
  }
  replacement.old_file = fd;
  replacement.old_file_named_only = named_only;
  return 0;
}

// Gives the new, still empty file `fd` to the old file's owner and group.
// In a run as root, where the old file is root's or there is none, it goes
// to the directory's owner and group instead: a file a run as root left as
// root's where another user writes could be renamed by that user into a
// name that root obeys. Returns 0, or kNotGivenAway when a run as root could
// not give it away.
int GiveNewFile(const Replacement& replacement, int fd) {
  const bool root = geteuid() == 0;
  struct stat from {};
  if (replacement.old_file >= 0 && fstat(replacement.old_file, &from) != 0)
    return errno;
  if (root && (replacement.old_file < 0 || from.st_uid == 0)) {
    if (fstat(replacement.directory, &from) != 0) return errno;
  } else if (replacement.old_file < 0) {
    // An ordinary user's new name is that user's, as any file it makes.
    return 0;
  }
  struct stat own;
  if (fstat(fd, &own) != 0) return errno;
  if (own.st_uid == from.st_uid && own.st_gid == from.st_gid) return 0;
  if (fchown(fd, from.st_uid, from.st_gid) == 0) return 0;
  // Root may give any file away; a file system that keeps no owners would
  // leave root's file in another user's directory.
  if (root) return kNotGivenAway;
  // An ordinary user may not give a file away, but may keep its group when
  // a member of it, so those who share the message can still write it;
  // otherwise the new file stays the running user's, which is never root's,
  // so a refusal here changes nothing.
  [[maybe_unused]] const bool kept_group =
      fchown(fd, static_cast<uid_t>(-1), from.st_gid) == 0;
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
  int directory = -1;
  if (int result = found.TakeDirectory(directory)) return result;
  replacement.directory = directory;
  if (found.exists) {
    if (int result = OpenOldFile(found, replacement)) {
      CloseDirectory(replacement);
      return result;
    }
  }
  {
    // Created and registered with the terminating signals held, and later
    // renamed and forgotten the same way, so that a signal in between can
    // neither leave a new file nobody removes nor remove a name that is
    // already the real file.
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
  }
  if (int result = GiveNewFile(replacement, replacement.fd)) {
    AbandonReplacement(replacement);
    return result;
  }
  return 0;
}

namespace {

// The permission bits that a file made in `directory` gets: those of its
// default ACL, when it has one, as a file created with mode 0666 takes
// them, else 0666 less the umask.
mode_t ModeOfNewFile(int directory) {
  // The ACL as the kernel keeps it: a version, then entries of a tag, the
  // permissions and an id.
  constexpr std::uint16_t kUserObject = 0x01, kGroupObject = 0x04, kMask = 0x10,
                          kOther = 0x20;
  unsigned char acl[4 + 8 * 64];
  const std::string path = NameOfOpenFile(directory);
  const ssize_t size =
      getxattr(path.c_str(), "system.posix_acl_default", acl, sizeof acl);
  if (size < 4) {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }
  mode_t owner = 0, group = 0, other = 0, mask = 0;
  bool masked = false;
  for (ssize_t at = 4; at + 8 <= size; at += 8) {
    const std::uint16_t tag =
        static_cast<std::uint16_t>(acl[at] | acl[at + 1] << 8);
    const mode_t permissions = (acl[at + 2] | acl[at + 3] << 8) & 06;
    if (tag == kUserObject) owner = permissions;
    if (tag == kGroupObject) group = permissions;
    if (tag == kOther) other = permissions;
    if (tag == kMask) {
      mask = permissions;
      masked = true;
    }
  }
  return owner << 6 | (masked ? mask : group) << 3 | other;
}

// Gives the new file the permission bits and extended attributes of the
// old file held since the start; a new name gets the bits a file made in
// the directory gets. Returns 0 or the refusal.
int LendOldAttributes(Replacement& replacement) {
  // Whatever was put under the old name since the start is replaced only
  // when it is a regular file the run may take; it lends nothing.
  struct stat now;
  const int looked = Look(replacement.directory, replacement.target, now);
  if (looked == 0) {
    if (int result = CheckRegularTarget(now, replacement.demands))
      return result;
  } else if (looked != ENOENT) {
    return looked;
  }
  if (replacement.old_file < 0) {
    return fchmod(replacement.fd, ModeOfNewFile(replacement.directory)) == 0
               ? 0
               : errno;
  }
  // Onto the new file before it is flushed, so they reach the disk with its
  // content.
  struct stat old_status;
  if (fstat(replacement.old_file, &old_status) != 0) return errno;
  if (fchmod(replacement.fd, old_status.st_mode & 07777) != 0) return errno;
  return CopyExtendedAttributes(
      replacement.old_file, replacement.old_file_named_only, replacement.fd);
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
    result = CheckRegularTarget(status, replacement.demands);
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
