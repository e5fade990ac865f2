#pragma once

// One open channel (a ChannelState) as the channel table and the reads share
// it: the host file behind it, its block buffer, and the flags that decide when
// its data ends and when its file is emptied. Only the text file subsystem (and
// its tests, fuzzer and benchmark) includes this; everyone else uses
// channel_table.h and field_reader.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>

#include "failure/file_context.h"
#include "failure/text.h"
#include "host/file.h"
#include "host/replacement.h"
#include "textfile/channel_table.h"

namespace borderwright {

/// What TakeByte gives when the data has ended.
inline constexpr int kEndOfData = -1;

/// The byte that ends the data of a disk file being read (Ctrl-Z).
inline constexpr unsigned char kEndMark = 26;

/// What the line reads of a discarded replacement's bytes would meet, as far
/// as a run can fail on it: the lines before the first that is longer than
/// a read takes, and whether one is. Made as the bytes go by; none of them
/// is kept.
struct ReadBack {
  std::uint64_t lines = 0;
  bool too_long = false;
  // Where the bytes seen so far leave the reads.
  std::size_t line_length = 0;
  bool after_carriage_return = false;
  bool ended = false;  // a byte 26, or the line too long

  void Scan(std::string_view bytes);
  /// The last line, when the data ends without its line end.
  void Finish();
};

struct ChannelState {
  int number = 0;
  OpenMode mode = OpenMode::Input;
  /// The full name ResolveFileName made; empty for a device word.
  Text full_name;
  /// The host file, for telling the operator which file it was: the
  /// absolute path of the name as it was found (`found`) and, when links
  /// were followed, where they lead (`target`). Empty for a device word.
  host::WalkTrace host_path;
  int fd = -1;
  /// False for the standard input and output behind a device word.
  bool owns_fd = true;
  /// A character device, or a device word: one byte at a time, no end mark.
  bool unbuffered = false;
  /// Opened under a device word: a carriage return alone ends a line.
  bool device_name = false;
  /// Input: cleared for good when the end of the data has been met.
  bool more_data = true;
  /// Input from a regular file: the bytes it held at the open that no read
  /// has taken yet.
  std::optional<std::uint64_t> unread_of_opened_size;
  /// Input: a short read took the last of them; the file has ended.
  bool read_whole = false;
  /// Output: set until the file is emptied at the first write-out.
  bool empty_pending = true;
  /// The host file the channel reaches, for the "already open" test; for a
  /// replacing channel, the file it will replace.
  std::optional<host::FileId> id;
  /// Output as a whole-file replacement.
  bool replacing = false;
  /// A replacement that discards (ReplacementsDiscardedTo) gives its bytes
  /// to the table's sink instead, and tells `read_back` what they hold.
  host::Replacement replacement;
  /// For a replacement that discards: what a read of its bytes would meet.
  /// For Input standing in for a file that such a replacement wrote: what
  /// its reads are still to be given, made up of empty lines and a line too
  /// long, which is all the reads can tell of them.
  ReadBack read_back;
  bool reading_back = false;
  std::optional<host::FileIdentity> must_still_be;

  /// Told what the reads take, when the opener asked; not owned.
  FileWitness* witness = nullptr;
  /// Input: how much of the buffer the witness has been told of.
  std::size_t witnessed = 0;
  /// Input: the last byte taken before the bytes now in the buffer, or -1.
  int byte_before_buffer = -1;

  /// Input: where the reads collect an item's bytes; kept from read to
  /// read so that its memory is reused.
  Text collected;

  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t fill = 0;
  /// Input: the next byte to take. Output: unused (fill is the end).
  std::size_t position = 0;
};

/// What the diagnostic of a failure on `channel`, while doing `action`,
/// names; null when no memory is left for it.
std::shared_ptr<const FileContext> FileContextOf(const ChannelState& channel,
                                                 FileAction action,
                                                 int host_result) noexcept;

/// The Input channel a read takes its bytes from.
/// On failure raises error::kBadFileNameOrNumber (outside 1 to 255, not
/// open), error::kInputPastEndOfFile (open for Output).
ChannelState& ChannelForReading(int channel, const std::source_location& where);

/// The Output channel a write puts its bytes in.
/// On failure raises error::kBadFileNameOrNumber (outside 1 to 255, not
/// open), error::kBadFileMode (open for Input).
ChannelState& ChannelForWriting(int channel, const std::source_location& where);

/// Puts bytes in an Output channel's buffer, as WriteLine puts a line's,
/// writing the buffer out each time it is full. REQUIRES: not unbuffered.
/// On failure raises what WriteLine raises, with the channel closed.
void PutBytes(ChannelState& channel, const char* data, std::size_t size,
              const std::source_location& where);

/// Reads the next block into an Input channel's empty buffer. Returns false
/// at the end of the file, with the more-data flag cleared.
/// On failure raises error::kDeviceIoError (device) or the host's refusal
/// of the transfer.
bool Refill(ChannelState& channel, const std::source_location& where);

/// Takes the next byte of an Input channel, or kEndOfData. A byte 26 on a
/// disk file ends the data for good and is left where it is.
inline int TakeByte(ChannelState& channel, const std::source_location& where) {
  if (!channel.more_data) return kEndOfData;
  if (channel.position == channel.fill && !Refill(channel, where))
    return kEndOfData;
  unsigned char byte =
      static_cast<unsigned char>(channel.buffer[channel.position]);
  if (byte == kEndMark && !channel.unbuffered) {
    channel.more_data = false;
    return kEndOfData;
  }
  ++channel.position;
  return byte;
}

/// Puts back the byte TakeByte last gave, so the next take gives it again.
/// REQUIRES: the last take gave a byte.
inline void PutBack(ChannelState& channel) { --channel.position; }

// For tests only (and the benchmark that chose the block size).

/// The block size of the buffers of channels opened from now on; behaviour
/// never depends on it, tests vary it to cross block boundaries.
void SetChannelBlockSize(std::size_t bytes);
/// The block size a run uses.
std::size_t DefaultChannelBlockSize();

}  // namespace borderwright
