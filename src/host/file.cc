#include "host/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "host/refusal.h"

namespace borderwright::host {

namespace {

bool EqualIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0') return false;
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // ASCII letters only: bytes above 127 keep their case, as the names do.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return b[i] == '\0';
}

}  // namespace

std::string JoinPath(const std::string& directory, const std::string& entry) {
  if (!directory.empty() && directory.back() == '/') return directory + entry;
  return directory + "/" + entry;
}

int CurrentDirectory(std::string& path) {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      path = buffer.data();
      return 0;
    }
    if (errno != ERANGE) return errno;
    // A working directory deeper than PATH_MAX is still a working directory.
    buffer.resize(buffer.size() * 2);
  }
}

int FindEntry(const std::string& directory, const ComponentSpelling& component,
              std::string& entry) {
  struct stat status;
  if (!component.written.empty() &&
      fstatat(AT_FDCWD, JoinPath(directory, component.written).c_str(), &status,
              AT_SYMLINK_NOFOLLOW) == 0) {
    entry = component.written;
    return 0;
  }
  // A written component too long for the host may still be found by its
  // shaped form.
  if (!component.written.empty() && errno != ENOENT && errno != ENAMETOOLONG) {
    return errno;
  }

  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) {
    // A directory that can be searched but not listed has no second or
    // third try.
    return errno == EACCES ? ENOENT : errno;
  }
  std::optional<std::string> by_case, by_shape;
  while (struct dirent* item = readdir(listing)) {
    const char* name = item->d_name;
    if (EqualIgnoringCase(component.written, name)) {
      if (!by_case || *by_case > name) by_case = name;
    } else if (EqualIgnoringCase(component.shaped, name)) {
      if (!by_shape || *by_shape > name) by_shape = name;
    }
  }
  closedir(listing);
  if (by_case) {
    entry = *by_case;
  } else if (by_shape) {
    entry = *by_shape;
  } else {
    return ENOENT;
  }
  return 0;
}

namespace {

FileId IdOf(const struct stat& status) {
  return {status.st_dev, status.st_ino};
}

}  // namespace

int IdOfPath(const std::string& path, FileId& id) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return errno;
  id = IdOf(status);
  return 0;
}

int IdOfOpenFile(int fd, FileId& id) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  id = IdOf(status);
  return 0;
}

namespace {

// As many links as the kernel follows in one name.
constexpr int kMaxLinks = 40;

enum class Hop {
  kNotALink,    // what stands there is no link (any more)
  kLink,        // a link the run may follow; `next` is where it leads
  kKernelLink,  // such a link of the process file system, naming an open file
};

// Looks at what stands under `current` now, without following it, so that
// the owner checked and the text read are those of one and the same link,
// whatever the other program renames over the name meanwhile. Returns 0, or
// kForeignLink for a link that neither the running user nor root owns, or
// errno.
int NextHop(const std::string& current, Hop& hop, std::string& next) {
  const int fd = open(current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat status;
  int result = 0;
  if (fstat(fd, &status) != 0) {
    result = errno;
  } else if (!S_ISLNK(status.st_mode)) {
    hop = Hop::kNotALink;
  } else if (status.st_uid != geteuid() && status.st_uid != 0) {
    // Whoever may write the message directory could point such a link at
    // any file of the machine, for a run as root to read or replace.
    result = kForeignLink;
  } else {
    char target[PATH_MAX];
    const ssize_t length = readlinkat(fd, "", target, sizeof target);
    if (length < 0) {
      result = errno;
    } else if (static_cast<std::size_t>(length) == sizeof target) {
      result = ENAMETOOLONG;
    } else {
      next.assign(target, static_cast<std::size_t>(length));
      if (next.empty() || next[0] != '/') {
        const std::string::size_type slash = current.rfind('/');
        if (slash != std::string::npos)
          next = current.substr(0, slash + 1) + next;
      }
      // /dev/stdin leads to such a link; its text need not be a name at all
      // (a pipe's is not), so the kernel follows it itself.
      struct statfs file_system;
      const bool kernel = fstatfs(fd, &file_system) == 0 &&
                          file_system.f_type == PROC_SUPER_MAGIC;
      hop = kernel ? Hop::kKernelLink : Hop::kLink;
    }
  }
  close(fd);
  return result;
}

// Opens `path` with `flags`, following the links that ResolveOwnLinks
// follows. Each open refuses a link in the last component, so a link put
// there after the look at it is looked at in its turn, never followed
// unseen.
int OpenThroughOwnLinks(const std::string& path, int flags, int& fd) {
  std::string current = path;
  for (int links = 0;; ++links) {
    int opened = open(current.c_str(), flags | O_NOFOLLOW, 0666);
    if (opened >= 0) {
      fd = opened;
      return 0;
    }
    if (errno != ELOOP || links == kMaxLinks) return errno;
    Hop hop = Hop::kNotALink;
    std::string next;
    int result = NextHop(current, hop, next);
    if (result != 0) return result;
    if (hop == Hop::kKernelLink) {
      opened = open(current.c_str(), flags, 0666);
      if (opened < 0) return errno;
      fd = opened;
      return 0;
    }
    // No link any more: renamed over since the open; it is tried again.
    if (hop == Hop::kLink) current = next;
  }
}

}  // namespace

int ResolveOwnLinks(const std::string& path, std::string& resolved) {
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    Hop hop = Hop::kNotALink;
    std::string next;
    int result = NextHop(current, hop, next);
    if (result == ENOENT || (result == 0 && hop == Hop::kNotALink)) {
      resolved = current;
      return 0;
    }
    if (result != 0) return result;
    current = next;
  }
  return ELOOP;
}

namespace {

// The open of OpenForReading and OpenForWriting.
int OpenFile(const std::string& path, int flags, bool regular_only, int& fd) {
  // Without O_NONBLOCK the open of a FIFO waits for the other end, for ever.
  if (regular_only) flags |= O_NONBLOCK;
  int opened = -1;
  int result = OpenThroughOwnLinks(path, flags, opened);
  // A socket, or a device without a driver, cannot even be opened.
  if (regular_only && (result == ENXIO || result == ENODEV))
    return kNotRegularFile;
  if (result != 0) return result;
  // Linux lets a directory be opened for reading; the system never could.
  struct stat status;
  if (fstat(opened, &status) != 0) {
    result = errno;
  } else if (S_ISDIR(status.st_mode)) {
    result = EISDIR;
  } else if (regular_only && !S_ISREG(status.st_mode)) {
    result = kNotRegularFile;
  } else if (regular_only) {
    // From here on it waits for the disk as any other file does.
    const int status_flags = fcntl(opened, F_GETFL);
    if (status_flags < 0 ||
        fcntl(opened, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
      result = errno;
    }
  }
  if (result != 0) {
    close(opened);
    return result;
  }
  fd = opened;
  return 0;
}

}  // namespace

int OpenForReading(const std::string& path, bool regular_only, int& fd) {
  return OpenFile(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, regular_only, fd);
}

int OpenForWriting(const std::string& path, bool regular_only, int& fd) {
  return OpenFile(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, regular_only,
                  fd);
}

void OpenMissingStandardStreams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool IsCharacterDevice(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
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
