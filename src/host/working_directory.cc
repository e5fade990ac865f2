#include "host/working_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace borderwright::host {

namespace {

// The working directory as the process stands in it, whatever its path
// leads to by now.
int OpenWorkingDirectory(int& fd) {
  fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

struct Held {
  bool in_force = false;
  int fd = -1;
  int error = 0;
  bool named = false;
  std::string path;
};

Held the_hold;

int AskForCurrentDirectory(std::string& path) {
  // Most paths are short; a working directory deeper than PATH_MAX is still
  // a working directory.
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.data()));
      path = std::move(buffer);
      return 0;
    }
    if (errno != ERANGE) return errno;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

WorkingDirectoryHold::WorkingDirectoryHold() noexcept {
  the_hold = Held();
  the_hold.in_force = true;
  // A directory that cannot be opened is told of where it is first needed,
  // by the error an open there would give.
  the_hold.error = OpenWorkingDirectory(the_hold.fd);
}

WorkingDirectoryHold::~WorkingDirectoryHold() {
  if (the_hold.fd >= 0) close(the_hold.fd);
  the_hold = Held();
}

WorkingDirectoryHandle::WorkingDirectoryHandle() noexcept {
  if (the_hold.in_force) {
    fd_ = the_hold.fd;
    error_ = the_hold.error;
    return;
  }
  owned_ = true;
  error_ = OpenWorkingDirectory(fd_);
}

WorkingDirectoryHandle::~WorkingDirectoryHandle() {
  if (owned_ && fd_ >= 0) close(fd_);
}

int WorkingDirectoryHandle::Release() {
  owned_ = false;
  return std::exchange(fd_, -1);
}

int CurrentDirectory(std::string& path) {
  if (!the_hold.in_force) return AskForCurrentDirectory(path);
  // A name that fails is asked for again: the run ends on that failure.
  if (!the_hold.named) {
    if (int result = AskForCurrentDirectory(the_hold.path)) return result;
    the_hold.named = true;
  }
  path = the_hold.path;
  return 0;
}

int EnterDirectory(const std::string& path) {
  if (the_hold.in_force) return EBUSY;
  return chdir(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace borderwright::host
