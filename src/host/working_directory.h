#pragma once

// The working directory of a run, opened and named once: while a hold is
// in force, every walk of a relative name starts from its handle, the lock
// file is opened in it, and CurrentDirectory gives the path it first gave.
// Without one, each of them asks the host afresh.

#include <string>

namespace borderwright::host {

/// Holds the working directory as the process stands in it when made, for
/// as long as it lives; one at a time.
class WorkingDirectoryHold {
 public:
  WorkingDirectoryHold() noexcept;
  ~WorkingDirectoryHold();
  WorkingDirectoryHold(const WorkingDirectoryHold&) = delete;
  WorkingDirectoryHold& operator=(const WorkingDirectoryHold&) = delete;
};

/// A handle (O_PATH) on the working directory: the held one, or one opened
/// now, closed when this goes unless released.
class WorkingDirectoryHandle {
 public:
  WorkingDirectoryHandle() noexcept;
  ~WorkingDirectoryHandle();
  WorkingDirectoryHandle(const WorkingDirectoryHandle&) = delete;
  WorkingDirectoryHandle& operator=(const WorkingDirectoryHandle&) = delete;

  /// 0, or the errno that kept the directory from being opened.
  int error() const { return error_; }
  /// The handle; -1 after an error.
  int fd() const { return fd_; }
  /// Whether the handle is the hold's, which stays open after this goes.
  bool held() const { return !owned_; }
  /// Gives a handle opened now to the caller, who closes it.
  int Release();

 private:
  int fd_ = -1;
  int error_ = 0;
  bool owned_ = false;
};

/// The working directory as the host names it (an absolute path). Returns
/// 0 or errno.
int CurrentDirectory(std::string& path);

/// Makes the directory at the host path `path` the working directory, for
/// a helper that then names a file in it as a run in that directory would.
/// Refused while a hold is in force. Returns 0 or errno.
int EnterDirectory(const std::string& path);

}  // namespace borderwright::host
