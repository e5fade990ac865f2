#pragma once

// Channels: every file the system reads or writes is a sequential text file
// open on a numbered Channel (1 to 255), read strictly forward or written
// line by line. The ChannelTable holds the open Channels for the whole run.
//
// Lines are written as their bytes followed by CR LF; on reading, a byte 26
// ends the data of a file (not on a character device). Output to an existing
// file empties it at the first write-out, so after the Channel is closed the
// file holds exactly the bytes written since it was opened.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "failure/text.h"
#include "host/name_walk.h"
#include "host/replacement.h"
#include "textfile/open_mode.h"
#include "textfile/utf8_look.h"

namespace borderwright {

inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 255;

/// What the file of a channel may be. The message file and the framed copy
/// are regular files and nothing else: a FIFO, a socket or a device put in
/// their place in the other program's directory would hang the run, or be
/// read or destroyed by it.
enum class FileKind { Any, Regular };

/// Whom the run takes a file from. Whoever may write the message directory
/// or the working directory could put anything there; a run as root reads
/// and replaces what that user could not, so it obeys root alone.
enum class Trust {
  /// A run as any user but root: the file as it stands.
  AnyUser,
  /// A run as root: a file with more than one hard link, or a FIFO, socket
  /// or device that root does not own, is refused before anything is read
  /// from it.
  RootRun,
  /// A run as root, for its instructions (TOLP.CFG, random.lst): beyond
  /// that, only a file that root owns and that neither its group nor others
  /// may write.
  RootInstructions,
};

/// What a channel demands of the file behind a name, beyond the rules every
/// open keeps.
struct FileRules {
  FileKind kind = FileKind::Any;
  Trust trust = Trust::AnyUser;
};

/// What the opens and reads of a channel saw of its file, for whoever tells
/// the operator about it afterwards: kept by the caller, filled as the run
/// goes, and never looked up again on the host. The reads note what they
/// meet as they take it; nothing is read for the witness alone.
struct FileWitness {
  /// How many of the first bytes the reads take are judged for UTF-8
  /// (`utf8`); none when the opener asked for no judgement.
  std::size_t utf8_limit = 0;
  /// The open succeeded; until then, and after a refusal, false.
  bool opened = false;
  /// The file opened, as the walk found it: its absolute path and, when
  /// links were followed, where they led. Empty for a device word.
  host::WalkTrace found;
  /// The user who owns the file opened (none for a device word).
  std::optional<std::uint32_t> owner;
  /// A read took a line feed that no carriage return came before: it ends
  /// no line, so the lines around it ran together.
  bool bare_line_feeds = false;
  /// A numeric read took a field without a digit, which reads as 0.
  bool number_without_digit = false;
  /// The first `utf8_limit` bytes the reads took, as UTF-8.
  Utf8Look utf8;

  /// Told the next bytes the reads took.
  void Took(std::string_view bytes) {
    if (utf8_limit == 0) return;
    const std::size_t looked =
        bytes.size() < utf8_limit ? bytes.size() : utf8_limit;
    utf8.Look(bytes.substr(0, looked));
    utf8_limit -= looked;
  }
};

/// Opens `name` on `channel` in `mode`, refusing what `rules` refuse before
/// anything is read from it or waited for. Follows a symbolic link only when
/// the running user or root owns it.
/// On failure raises error::kBadFileNameOrNumber (empty name, channel outside
/// 1 to 255), error::kBadFileName (a name the checks refuse, more than 40
/// links), error::kDeviceUnavailable (other drive, PIPE:, a port the host
/// lacks), error::kBadFileMode (a device in a mode it does not take),
/// error::kFileAlreadyOpen (channel open; for Output, the same file open on
/// any channel), error::kPathNotFound (a directory on the way missing or no
/// directory), error::kPathFileAccessError (another user's link; a file the
/// rules refuse), or the host's refusal as file_error.h maps it.
void OpenChannel(const Text& name, int channel, OpenMode mode,
                 FileRules rules = {},
                 std::source_location where = std::source_location::current());

/// OpenChannel, telling `witness` what the open and the reads see; it must
/// outlive the channel.
void OpenChannel(const Text& name, int channel, OpenMode mode, FileRules rules,
                 FileWitness& witness,
                 std::source_location where = std::source_location::current());

/// What tells a file apart from a newer one written in its place.
using FileIdentity = host::FileIdentity;

/// Opens `name` on `channel` for Output as a replacement: the file at the
/// name (through a link the running user or root owns) is replaced whole at
/// the orderly close, or not at all. With `must_still_be`, only while the
/// file there still has that identity.
/// On failure raises what OpenChannel raises, and error::kPathFileAccessError
/// for anything but a regular file there or a file `trust` refuses; the
/// close raises error::kPermissionDenied for a file changed meanwhile.
void OpenReplacingChannel(
    const Text& name, int channel, std::optional<FileIdentity> must_still_be,
    Trust trust = Trust::AnyUser,
    std::source_location where = std::source_location::current());

/// OpenReplacingChannel, telling `witness` what the open sees.
void OpenReplacingChannel(
    const Text& name, int channel, std::optional<FileIdentity> must_still_be,
    Trust trust, FileWitness& witness,
    std::source_location where = std::source_location::current());

/// The identity (device, inode, size, modification time) of the file open
/// on an Input channel, as it is now.
/// On failure raises error::kBadFileNameOrNumber (not open).
FileIdentity ChannelFileIdentity(
    int channel, std::source_location where = std::source_location::current());

/// The bytes of the regular file open on an Input channel that its reads
/// already hold and have not taken, up to the end of its data: what is
/// known of the rest of the file without reading it further. Empty for a
/// FIFO, a device, a device word, or when the reads have taken all they
/// hold. Never reads.
/// On failure raises error::kBadFileNameOrNumber (not open).
std::string_view HeldUnread(
    int channel, std::source_location where = std::source_location::current());

/// -1 when no data remains on an Input channel, 0 otherwise; never moves
/// the read position.
/// On failure raises error::kBadFileNameOrNumber (not open),
/// error::kBadFileMode (Output).
int AtEnd(int channel,
          std::source_location where = std::source_location::current());

/// Writes the text's bytes unchanged and CR LF.
/// On failure raises error::kBadFileNameOrNumber (channel not open or outside
/// 1 to 255), error::kBadFileMode (Input), error::kDiskFull, or the host's
/// refusal of the write-out.
void WriteLine(int channel, const Text& text,
               std::source_location where = std::source_location::current());

/// Writes the pieces one after another as one line: what WriteLine writes
/// for the text they make together, without making it. On failure raises
/// what WriteLine raises.
void WriteLine(int channel, std::initializer_list<std::string_view> pieces,
               std::source_location where = std::source_location::current());

/// Closes one channel, writing out its buffer; a channel that is not open is
/// passed over. A replacing channel puts its new file in place.
/// On failure raises error::kDiskFull or the host's refusal of the
/// write-out, with the channel closed; a replacing channel then keeps the
/// old file, unless only the removal of its old copy failed.
void CloseChannel(int channel,
                  std::source_location where = std::source_location::current());

/// Closes every open channel as CloseChannel does; the first failure is
/// raised after all of them have been closed.
void CloseAll(std::source_location where = std::source_location::current());

/// The close at the end of a run that a run-time error ended: ordinary Output
/// channels write out what they hold, replacing channels remove their new
/// file. Never raises.
void CloseAllAfterRunError() noexcept;

// A check of a set-up runs the same opens, reads and closes as a run, and
// meets the same refusals, but writes nothing.

/// Where the bytes of discarded replacements go: each block as a write-out
/// would write it to the new file, with the witness of the channel's open
/// (null when its opener asked for none).
class DiscardedReplacements {
 public:
  virtual void Take(const FileWitness* witness,
                    std::string_view bytes) noexcept = 0;

 protected:
  ~DiscardedReplacements() = default;
};

/// While it lives, with a `sink`, every replacing channel opened writes
/// nowhere but to the sink: its open makes the checks of
/// OpenReplacingChannel and its orderly close those of the replacement
/// (another message written meanwhile, something other than a regular file
/// there), but no file is made, written, renamed or flushed, and no time of
/// any file changes. An Input open of a name such a replacement was closed
/// on then reads what the reads can tell of the bytes it was given (how
/// many lines, and a line too long to read) instead of the file, and keeps
/// none of them. Without a sink, replacements are made.
class ReplacementsDiscardedTo {
 public:
  explicit ReplacementsDiscardedTo(DiscardedReplacements* sink);
  ~ReplacementsDiscardedTo();
  ReplacementsDiscardedTo(const ReplacementsDiscardedTo&) = delete;
  ReplacementsDiscardedTo& operator=(const ReplacementsDiscardedTo&) = delete;
};

}  // namespace borderwright
