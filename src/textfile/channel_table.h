#pragma once

// Channels: every file the system reads or writes is a sequential text file
// open on a numbered Channel (1 to 255), read strictly forward or written
// line by line. The ChannelTable holds the open Channels for the whole run.
//
// Lines are written as their bytes followed by CR LF; on reading, a byte 26
// ends the data of a file (not on a character device). Output to an existing
// file empties it at the first write-out, so after the Channel is closed the
// file holds exactly the bytes written since it was opened.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "failure/text.h"
#include "host/name_walk.h"
#include "host/replacement.h"

namespace borderwright {

enum class OpenMode { Input, Output };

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

/// Opens `name` on `channel` in `mode`. The name is walked from handles on
/// directories: a symbolic link, in any of its components, is followed only
/// when the running user or root owns it, and the file is opened relative to
/// the directory found. With FileKind::Regular, anything but a regular file
/// is refused at once, without waiting for it and without reading from it;
/// `rules.trust` refuses what Trust says the same way. Whenever the rules
/// demand anything, a FIFO is not waited for before it is known to meet
/// them.
/// On failure raises 52 (empty name, channel outside 1 to 255), 64 (a
/// name the checks refuse, more than 40 links), 68 (other drive, PIPE:, a
/// port the host lacks), 54 (a device in a mode it does not take), 55
/// (channel open; for Output, the same file open on any channel), 76 (a
/// directory on the way missing or no directory), 75 (another user's link;
/// a file the rules refuse), 53/75/70/67/57/7 for host refusals.
void OpenChannel(const Text& name, int channel, OpenMode mode,
                 FileRules rules = {},
                 std::source_location where = std::source_location::current());

/// What tells a file apart from a newer one written in its place.
using FileIdentity = host::FileIdentity;

/// Opens `name` on `channel` for Output as a replacement, with the checks and
/// errors of OpenChannel: the bytes go to a new file beside the named one,
/// which an orderly close flushes to disk, gives the old file's permission
/// bits (owner and group where the host allows) and renames over the name;
/// a close after a run-time error, or a terminating signal, removes the new
/// file so the old one stays whole. A symbolic link keeps its link: the file
/// it points to is replaced, when the running user or root owns the link
/// (another user's link raises 75). Only a regular file is replaced: anything
/// else there raises 75, and so does a file that `trust` refuses. The new
/// file also gets the old one's extended attributes (ACLs, security labels).
/// When `must_still_be` is given, the orderly close renames over the name
/// only while the file there still has that identity; otherwise it removes
/// the new file and raises 70 "Permission denied".
void OpenReplacingChannel(
    const Text& name, int channel, std::optional<FileIdentity> must_still_be,
    Trust trust = Trust::AnyUser,
    std::source_location where = std::source_location::current());

/// The identity (device, inode, size, modification time) of the file open
/// on an Input channel, as it is now. On failure raises 52 (not open).
FileIdentity ChannelFileIdentity(
    int channel, std::source_location where = std::source_location::current());

/// -1 when no data remains on an Input channel, 0 otherwise; never moves
/// the read position. On failure raises 52 (not open), 54 (Output).
int AtEnd(int channel,
          std::source_location where = std::source_location::current());

/// Writes the text's bytes unchanged and CR LF. On failure raises 52 (channel
/// not open or outside 1 to 255), 54 (Input), 61 (disk full), 75, 70, 57.
void WriteLine(int channel, const Text& text,
               std::source_location where = std::source_location::current());

/// Writes the pieces one after another as one line: what WriteLine writes
/// for the text they make together, without making it. On failure raises
/// what WriteLine raises.
void WriteLine(int channel, std::initializer_list<std::string_view> pieces,
               std::source_location where = std::source_location::current());

/// Closes one channel, writing out its buffer; a channel that is not open is
/// passed over. A write-out that fails closes the channel at once and raises
/// 61 (or 75, 70, 57); a replacing channel then keeps the old file. A
/// replacing channel whose old copy cannot be removed once the new file has
/// its name raises that removal's error as a write-out's, the new file in
/// place.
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

/// With `discard` set, every replacing channel opened from then on writes
/// nowhere: its open makes the checks of OpenReplacingChannel and its
/// orderly close those of the replacement (another message written
/// meanwhile, something other than a regular file there), but no file is
/// made, written, renamed or flushed, and no time of any file changes.
/// What the channel was given is kept, and an Input open of the same name
/// reads that instead of the file. Clears what earlier discarded channels
/// kept.
void DiscardWrites(bool discard);

/// What the last discarded replacement of `name` (as the run named it) was
/// given by its orderly close; nothing when there was none.
std::optional<Text> DiscardedContent(const Text& name);

/// Where `name` leads on the host, walked as OpenChannel walks it, without
/// opening anything: the absolute path as found (as written from where the
/// walk did not get) and where links led. False for a device word or a
/// name refused. Raises nothing.
bool HostPathOf(const Text& name, host::WalkTrace& trace);

}  // namespace borderwright
