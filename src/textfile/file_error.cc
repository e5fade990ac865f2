#include "textfile/file_error.h"

#include <cerrno>

#include "failure/messages.h"
#include "host/refusal.h"

namespace borderwright {

int RunErrorForErrno(int errno_value, FileStep step) {
  const bool opening =
      step == FileStep::kOpenForInput || step == FileStep::kOpenForOutput;
  // On a character device every refusal of a transfer is a device I/O
  // error; only a lack of memory keeps its own number.
  if (step == FileStep::kDeviceTransfer) {
    return errno_value == ENOMEM ? error::kOutOfMemory : error::kDeviceIoError;
  }
  switch (errno_value) {
    case host::kForeignLink:
    case host::kNotRegularFile:
    case host::kSeveralNames:
    case host::kForeignSpecialFile:
    case host::kUntrustedInstructions:
    case host::kForeignLockFile:
      return error::kPathFileAccessError;
    case host::kChangedMeanwhile:
      return error::kPermissionDenied;
    case host::kNothingWritten:
      return error::kDiskFull;
    case ENOENT:
      if (step == FileStep::kOpenForInput) return error::kFileNotFound;
      if (step == FileStep::kTransfer) return error::kPathFileAccessError;
      return error::kPathNotFound;
    case ENOTDIR:
      if (step == FileStep::kTransfer) return error::kPathFileAccessError;
      return error::kPathNotFound;
    case EISDIR:
    case EACCES:
    case EPERM:
      return error::kPathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
      return error::kPermissionDenied;
    case EMFILE:
    case ENFILE:
      if (step == FileStep::kOpenForInput) return error::kFileNotFound;
      if (step == FileStep::kOpenForOutput) return error::kTooManyFiles;
      break;
    case ENOSPC:
    case EDQUOT:
      if (step == FileStep::kTransfer) return error::kDiskFull;
      if (step == FileStep::kOpenForOutput) return error::kTooManyFiles;
      break;
    case EFBIG:
      if (step == FileStep::kTransfer) return error::kDiskFull;
      break;
    case EIO:
      return error::kDeviceIoError;
    case ENXIO:
    case ENODEV:
      return step == FileStep::kTransfer ? error::kDeviceIoError
                                         : error::kDeviceUnavailable;
    case ENAMETOOLONG:
    case ELOOP:
      if (opening || step == FileStep::kFindDirectory)
        return error::kBadFileName;
      break;
    case ENOMEM:
      return error::kOutOfMemory;
    default:
      break;
  }
  switch (step) {
    case FileStep::kOpenForInput:
      return error::kFileNotFound;
    case FileStep::kOpenForOutput:
      return error::kTooManyFiles;
    case FileStep::kFindDirectory:
      return error::kPathNotFound;
    default:
      return error::kPathFileAccessError;
  }
}

}  // namespace borderwright
