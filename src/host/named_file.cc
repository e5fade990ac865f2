/*
 * Opens a path for reading and refuses a directory by its open descriptor.
 */
#include "host/named_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace borderwright::host {

int OpenNamedFile(const std::string& path, int& fd) {
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat status;
  int result = 0;
  // A directory opens with O_RDONLY without error, so its type is checked here.
  if (fstat(fd, &status) != 0) {
    result = errno;
  } else if (S_ISDIR(status.st_mode)) {
    result = EISDIR;
  }
  if (result != 0) {
    // The errno is already in `result`, since close may change it.
    close(fd);
    fd = -1;
  }
  return result;
}

}  // namespace borderwright::host
