#include "host/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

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

FileId IdOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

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

int OpenForReading(const std::string& path, int& fd) {
  int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (opened < 0) return errno;
  // Linux lets a directory be opened for reading; the system never could.
  struct stat status;
  int result = 0;
  if (fstat(opened, &status) != 0) {
    result = errno;
  } else if (S_ISDIR(status.st_mode)) {
    result = EISDIR;
  }
  if (result != 0) {
    close(opened);
    return result;
  }
  fd = opened;
  return 0;
}

int OpenForWriting(const std::string& path, int& fd) {
  int opened = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (opened < 0) return errno;
  fd = opened;
  return 0;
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

int WriteBlock(int fd, const char* data, std::size_t size, std::size_t& written) {
  written = 0;
  while (written < size) {
    ssize_t result = write(fd, data + written, size - written);
    if (result < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (result == 0) return ENOSPC;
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
