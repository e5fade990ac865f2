/*
 * Turns a refusal by the host into the run-time error number the program reports, by looking up a
 * constant table. The refusal's number, an errno or one of the host's own reasons, picks the row,
 * and the step being attempted picks the column. Name resolution in file_name.cc comes here for a
 * working directory that cannot be named and for a failed walk to a file, choosing the step before
 * it calls. The lookup changes no state, so calls may come in any order, and a number without a
 * row of its own still gets an answer.
 */
#include "textfile/file_error.h"

#include <cerrno>
#include <iterator>

#include "failure/messages.h"
#include "host/refusal.h"

namespace borderwright {

namespace {

namespace e = error;

// What one refusal means at each step.
struct ErrnoRow {
  // Errno values and the host's own reasons share this one key, so the two sets must not overlap:
  // the lookup could not tell them apart.
  int errno_value;
  // The rows fill these by position, and all are plain ints, so swapping two here without swapping
  // the table's columns would still compile and give wrong errors.
  int find_directory, input, output, transfer, device;
};

// One row per errno, and per reason of the host's own. A character device
// turns every refusal of a transfer into a device I/O error; only a lack of
// memory keeps its own number.
// clang-format off
constexpr ErrnoRow kErrnoTable[] = {
  //                          find directory       open for Input          open for Output         transfer of a block      device transfer
  {host::kForeignLink,          e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {host::kNotRegularFile,       e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {host::kSeveralNames,         e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {host::kForeignSpecialFile,   e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {host::kUntrustedInstructions, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {host::kUntrustedDirectory,   e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {host::kReadOnlyDirectory,    e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {host::kNotGivenAway,         e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {host::kForeignLockFile,      e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {host::kChangedMeanwhile,     e::kPermissionDenied,    e::kPermissionDenied,    e::kPermissionDenied,    e::kPermissionDenied,    e::kDeviceIoError},
  {host::kNothingWritten,       e::kDiskFull,            e::kDiskFull,            e::kDiskFull,            e::kDiskFull,            e::kDeviceIoError},
  {ENOENT,                      e::kPathNotFound,        e::kFileNotFound,        e::kPathNotFound,        e::kPathFileAccessError, e::kDeviceIoError},
  {ENOTDIR,                     e::kPathNotFound,        e::kPathNotFound,        e::kPathNotFound,        e::kPathFileAccessError, e::kDeviceIoError},
  {EISDIR,                      e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {EACCES,                      e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {EPERM,                       e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kPathFileAccessError, e::kDeviceIoError},
  {EROFS,                       e::kPermissionDenied,    e::kPermissionDenied,    e::kPermissionDenied,    e::kPermissionDenied,    e::kDeviceIoError},
  {ETXTBSY,                     e::kPermissionDenied,    e::kPermissionDenied,    e::kPermissionDenied,    e::kPermissionDenied,    e::kDeviceIoError},
  {EBUSY,                       e::kPermissionDenied,    e::kPermissionDenied,    e::kPermissionDenied,    e::kPermissionDenied,    e::kDeviceIoError},
  {EAGAIN,                      e::kPermissionDenied,    e::kPermissionDenied,    e::kPermissionDenied,    e::kPermissionDenied,    e::kDeviceIoError},
  {EMFILE,                      e::kPathNotFound,        e::kFileNotFound,        e::kTooManyFiles,        e::kPathFileAccessError, e::kDeviceIoError},
  {ENFILE,                      e::kPathNotFound,        e::kFileNotFound,        e::kTooManyFiles,        e::kPathFileAccessError, e::kDeviceIoError},
  {ENOSPC,                      e::kPathNotFound,        e::kFileNotFound,        e::kTooManyFiles,        e::kDiskFull,            e::kDeviceIoError},
  {EDQUOT,                      e::kPathNotFound,        e::kFileNotFound,        e::kTooManyFiles,        e::kDiskFull,            e::kDeviceIoError},
  {EFBIG,                       e::kPathNotFound,        e::kFileNotFound,        e::kTooManyFiles,        e::kDiskFull,            e::kDeviceIoError},
  {EIO,                         e::kDeviceIoError,       e::kDeviceIoError,       e::kDeviceIoError,       e::kDeviceIoError,       e::kDeviceIoError},
  {ENXIO,                       e::kDeviceUnavailable,   e::kDeviceUnavailable,   e::kDeviceUnavailable,   e::kDeviceIoError,       e::kDeviceIoError},
  {ENODEV,                      e::kDeviceUnavailable,   e::kDeviceUnavailable,   e::kDeviceUnavailable,   e::kDeviceIoError,       e::kDeviceIoError},
  {ENAMETOOLONG,                e::kBadFileName,         e::kBadFileName,         e::kBadFileName,         e::kPathFileAccessError, e::kDeviceIoError},
  {ELOOP,                       e::kBadFileName,         e::kBadFileName,         e::kBadFileName,         e::kPathFileAccessError, e::kDeviceIoError},
  {ENOMEM,                      e::kOutOfMemory,         e::kOutOfMemory,         e::kOutOfMemory,         e::kOutOfMemory,         e::kOutOfMemory},
  // Any other errno.
  {0,                           e::kPathNotFound,        e::kFileNotFound,        e::kTooManyFiles,        e::kPathFileAccessError, e::kDeviceIoError},
};
// clang-format on

}  // namespace

// Picks a row by number, then a column by step. EMFILE, for example, gives kTooManyFiles for
// OpenForOutput, kFileNotFound for OpenForInput and kPathFileAccessError for Transfer. An
// `errno_value` of 0 is not treated as success: it gets the same answer as an unlisted number.
int RunErrorForErrno(int errno_value, FileStep step) {
  // Starts on the catch-all row, so `row` is never null and a search without a match needs no
  // further test. That row must stay last: one added after it would become the default instead.
  const ErrnoRow* row = std::end(kErrnoTable) - 1;
  // Taken by reference because `row` keeps the address after the loop; a copy would be gone by
  // then.
  for (const ErrnoRow& candidate : kErrnoTable) {
    if (candidate.errno_value == errno_value) {
      row = &candidate;
      // The first match wins, so a second row for the same number would have no effect.
      break;
    }
  }
  // Without a default label, compilers that check switches over enums can warn when a new FileStep
  // has no case here.
  switch (step) {
    case FileStep::FindDirectory:
      // Not only ENOENT and ENOTDIR arrive with this step: ResolveFileName passes whatever number
      // CurrentDirectory returned, so the column's other rows count too. EACCES, for one, gives
      // kPathFileAccessError.
      return row->find_directory;
    case FileStep::OpenForInput:
      return row->input;
    case FileStep::OpenForOutput:
      return row->output;
    case FileStep::Transfer:
      return row->transfer;
    case FileStep::DeviceTransfer:
      return row->device;
  }
  // Reached only if `step` holds a value that is none of the enumerators, as a cast can produce.
  // It is then read as a block transfer, and the function does not run off its end without a
  // result.
  return row->transfer;
}

}  // namespace borderwright
