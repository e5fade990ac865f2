#pragma once

// The host's own reasons for refusing a file: cases where the kernel would
// have gone on but the run must not. Host functions return them where they
// would return an errno; each lies above every errno the kernel gives, so the
// two never meet, and each keeps its own wording in the operator's
// diagnostic.

namespace borderwright::host {

/// The first number above every errno.
inline constexpr int kFirstRefusal = 4096;

/// A symbolic link on the way that neither the running user nor root owns.
inline constexpr int kForeignLink = kFirstRefusal + 1;
/// A FIFO, socket or device where only a regular file may stand.
inline constexpr int kNotRegularFile = kFirstRefusal + 2;
/// A root run: a file with more than one hard link.
inline constexpr int kSeveralNames = kFirstRefusal + 3;
/// A root run: a FIFO, socket or device that root does not own.
inline constexpr int kForeignSpecialFile = kFirstRefusal + 4;
/// A root run: TOLP.CFG or random.lst that another user owns or could write.
inline constexpr int kUntrustedInstructions = kFirstRefusal + 5;
/// The lock file is a link, not a regular file, or of another owner.
inline constexpr int kForeignLockFile = kFirstRefusal + 6;
/// The file to be replaced was written, replaced or removed meanwhile.
inline constexpr int kChangedMeanwhile = kFirstRefusal + 7;
/// A write that took no byte and gave no errno.
inline constexpr int kNothingWritten = kFirstRefusal + 8;
/// A root run: TOLP.CFG or random.lst in a directory that root does not
/// own, or that its group or others may write.
inline constexpr int kUntrustedDirectory = kFirstRefusal + 9;
/// A root run: the new file of a replacement could not be given to the
/// user it belongs to.
inline constexpr int kNotGivenAway = kFirstRefusal + 10;
/// The lock file cannot be made in a directory that the running user owns
/// but may not write: it is read-only.
inline constexpr int kReadOnlyDirectory = kFirstRefusal + 11;

}  // namespace borderwright::host
