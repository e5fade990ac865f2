// Covers: src/textfile/file_error.cc

// Every host refusal and the run-time error it means, by what was being
// done: opening for Input, opening for Output, a read or write-out.

#include "textfile/file_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "host/refusal.h"

namespace borderwright {
namespace {

TEST(FileErrorTest, HostRefusals) {
  constexpr int kNone = 0;  // cannot happen there
  // One errno to a row, as the host's table has it.
  // clang-format off
  struct Case {
    int errno_value;
    int input, output, transfer;
  } cases[] = {
      {ENOENT, 53, 76, kNone},
      {ENOTDIR, 76, 76, kNone},
      {EISDIR, 75, 75, 75},
      {EACCES, 75, 75, 75},
      {EPERM, 75, 75, 75},
      {EROFS, 70, 70, 70},
      {ETXTBSY, 70, 70, 70},
      {EBUSY, 70, 70, 70},
      {EAGAIN, 70, 70, 70},
      {EMFILE, 53, 67, kNone},
      {ENFILE, 53, 67, kNone},
      {ENOSPC, kNone, 67, 61},
      {EDQUOT, kNone, 67, 61},
      {EFBIG, kNone, kNone, 61},
      {EIO, 57, 57, 57},
      {ENXIO, 68, 68, 57},
      {ENODEV, 68, 68, 57},
      {ENAMETOOLONG, 64, 64, kNone},
      {ELOOP, 64, 64, kNone},
      {ENOMEM, 7, 7, 7},
      {EXDEV, 53, 67, 75},  // anything else
  };
  // clang-format on
  for (const Case& row : cases) {
    const char* name = strerrorname_np(row.errno_value);
    if (row.input != kNone) {
      EXPECT_EQ(RunErrorForErrno(row.errno_value, FileStep::OpenForInput),
                row.input)
          << name;
    }
    if (row.output != kNone) {
      EXPECT_EQ(RunErrorForErrno(row.errno_value, FileStep::OpenForOutput),
                row.output)
          << name;
    }
    if (row.transfer != kNone) {
      EXPECT_EQ(RunErrorForErrno(row.errno_value, FileStep::Transfer),
                row.transfer)
          << name;
    }
    EXPECT_EQ(RunErrorForErrno(row.errno_value, FileStep::DeviceTransfer),
              row.errno_value == ENOMEM ? 7 : 57)
        << name << " on a character device";
  }
  EXPECT_EQ(RunErrorForErrno(ENOENT, FileStep::FindDirectory), 76);
  EXPECT_EQ(RunErrorForErrno(ENOTDIR, FileStep::FindDirectory), 76);
  EXPECT_EQ(RunErrorForErrno(EACCES, FileStep::FindDirectory), 75);
}

// The host's own refusals mean the same wherever they are met.
TEST(FileErrorTest, HostsOwnRefusals) {
  struct Case {
    const char* name;
    int refusal;
    int number;
  } cases[] = {
      {"another user's link", host::kForeignLink, 75},
      {"not a regular file", host::kNotRegularFile, 75},
      {"several names", host::kSeveralNames, 75},
      {"a special file root does not own", host::kForeignSpecialFile, 75},
      {"instructions another user could write", host::kUntrustedInstructions,
       75},
      {"a foreign lock file", host::kForeignLockFile, 75},
      {"changed meanwhile", host::kChangedMeanwhile, 70},
  };
  for (const Case& row : cases) {
    EXPECT_GT(row.refusal, host::kFirstRefusal) << row.name;
    for (FileStep step : {FileStep::OpenForInput, FileStep::OpenForOutput,
                          FileStep::Transfer}) {
      EXPECT_EQ(RunErrorForErrno(row.refusal, step), row.number) << row.name;
    }
  }
  // A write that takes nothing is a full disk.
  EXPECT_EQ(RunErrorForErrno(host::kNothingWritten, FileStep::Transfer), 61);
  // Above every errno the kernel gives, the highest of which is this one.
  EXPECT_LT(EHWPOISON, host::kFirstRefusal);
}

}  // namespace
}  // namespace borderwright
