#include "textfile/channel_table.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/file.h"
#include "textfile/channel.h"
#include "textfile/field_reader.h"
#include "textfile/file_error.h"
#include "textfile/file_name.h"

namespace borderwright {

namespace {

// The block size bench/read_bench.sh favours: on a 50 MB file, 512-byte
// blocks (the old disk sector) spend most of the time in system calls
// (ReadLine 142 ms, ReadField 223 ms); 64 KiB reads it in 40 and 128 ms, and
// 256 KiB gains nothing more.
constexpr std::size_t kDefaultBlockSize = 64 * 1024;

// Every global of the subsystem: the open channels, by number, and the
// block size for new ones.
struct ChannelTable {
  std::array<std::unique_ptr<ChannelState>, kLastChannel + 1> channels;
  std::size_t block_size = kDefaultBlockSize;
  // A check: replacements write nowhere but here, and what a read of what
  // each was given would meet, by full name.
  DiscardedReplacements* discarded = nullptr;
  std::vector<std::pair<Text, ReadBack>> read_backs;
};

// Made at compile time rather than at the first call, so that the lookup
// that every read and write starts with has no guard to pass.
constinit ChannelTable channel_table;

ChannelTable& Table() { return channel_table; }

bool InRange(int channel) {
  return channel >= kFirstChannel && channel <= kLastChannel;
}

ChannelState* Find(int channel) {
  if (!InRange(channel)) return nullptr;
  return Table().channels[static_cast<std::size_t>(channel)].get();
}

FileStep TransferStep(const ChannelState& channel) {
  return channel.unbuffered ? FileStep::DeviceTransfer : FileStep::Transfer;
}

[[noreturn]] void RaiseOn(const ChannelState& channel, int number,
                          FileAction action, int host_result,
                          const std::source_location& where) {
  Raise(number, where, FileContextOf(channel, action, host_result));
}

// Raises `number` for the file `path` that `channel` was being opened on.
[[noreturn]] void RaiseOpening(int number, int channel, OpenMode mode,
                               FileAction action, std::string_view path,
                               int host_result,
                               const std::source_location& where,
                               std::string_view target = {},
                               std::optional<std::uint32_t> link_owner = {}) {
  Raise(number, where,
        KeepFileContext(channel, mode == OpenMode::Output, action, path,
                        host_result, target, link_owner));
}

// Writes out an Output channel's buffer, emptying the file first if this
// is its first write-out. Returns 0 or the run-time error number, with the
// host's answer in `host_result`; on failure the file keeps what the disk
// took.
int WriteOut(ChannelState& channel, int& host_result) {
  if (channel.replacement.discards) {
    channel.read_back.Scan(
        std::string_view(channel.buffer.get(), channel.fill));
    Table().discarded->Take(
        channel.witness, std::string_view(channel.buffer.get(), channel.fill));
    channel.fill = 0;
    return 0;
  }
  if (channel.empty_pending) {
    int result = host::Empty(channel.fd);
    // A file that cannot be cut (a pipe) has nothing in it to cut.
    if (result != 0 && result != EINVAL) {
      host_result = result;
      return RunErrorForErrno(result, FileStep::Transfer);
    }
    channel.empty_pending = false;
  }
  if (channel.fill == 0) return 0;
  std::size_t written = 0;
  int result =
      host::WriteBlock(channel.fd, channel.buffer.get(), channel.fill, written);
  channel.fill = 0;
  host_result = result;
  return result == 0 ? 0 : RunErrorForErrno(result, TransferStep(channel));
}

// Ends a channel whose write-out failed: closed at once, without a further
// write-out; a replacement is given up so the old file stays.
void Discard(std::unique_ptr<ChannelState> channel) noexcept {
  if (channel->replacing) {
    host::AbandonReplacement(channel->replacement);
  } else if (channel->owns_fd) {
    host::Close(channel->fd);
  }
}

std::unique_ptr<ChannelState> Remove(int channel) {
  return std::move(Table().channels[static_cast<std::size_t>(channel)]);
}

// Tells an Input channel's witness the bytes of the buffer that the reads
// have taken since it was last told.
void TellWitness(ChannelState& channel) noexcept {
  if (channel.witness == nullptr || channel.position <= channel.witnessed)
    return;
  channel.witness->Took(
      std::string_view(channel.buffer.get() + channel.witnessed,
                       channel.position - channel.witnessed));
  channel.witnessed = channel.position;
}

// Before the buffer takes new bytes: what the reads took of the old ones is
// told, and its last byte kept.
void LeaveBuffer(ChannelState& channel) noexcept {
  TellWitness(channel);
  if (channel.fill > 0) {
    channel.byte_before_buffer =
        static_cast<unsigned char>(channel.buffer[channel.fill - 1]);
  }
  channel.witnessed = 0;
}

// What a read of what a discarded replacement was given would meet, for a
// later Input open of the same name; only the latest counts.
void KeepReadBack(ChannelState& channel) noexcept {
  std::vector<std::pair<Text, ReadBack>>& kept = Table().read_backs;
  std::erase_if(kept, [&](const auto& read_back) {
    return read_back.first == channel.full_name;
  });
  channel.read_back.Finish();
  // Without memory for it, a later open reads the file as it stands.
  IfMemoryAllows(
      [&] { kept.emplace_back(channel.full_name, channel.read_back); });
}

const ReadBack* ReadBackOf(const Text& full_name) {
  for (const auto& [name, read_back] : Table().read_backs) {
    if (name == full_name) return &read_back;
  }
  return nullptr;
}

// The next bytes of a channel reading back a discarded replacement: its
// lines before the long one empty, the long one one byte longer than a read
// takes. Returns how many were put in the buffer.
std::size_t GiveReadBack(ChannelState& channel) {
  ReadBack& left = channel.read_back;
  char* const buffer = channel.buffer.get();
  std::size_t filled = 0;
  while (filled + 2 <= channel.capacity) {
    if (left.lines > 0) {
      buffer[filled++] = '\r';
      buffer[filled++] = '\n';
      --left.lines;
    } else if (left.too_long && left.line_length <= kLongestItem) {
      buffer[filled++] = 'x';
      ++left.line_length;
    } else if (left.too_long) {
      buffer[filled++] = '\r';
      buffer[filled++] = '\n';
      left.too_long = false;
    } else {
      break;
    }
  }
  return filled;
}

// The orderly close of one channel. Returns 0 or the run-time error number,
// with what the diagnostic of the failure names in `failure`.
int CloseEntry(std::unique_ptr<ChannelState> channel,
               std::shared_ptr<const FileContext>& failure) {
  if (channel->mode == OpenMode::Input) {
    TellWitness(*channel);
    if (channel->owns_fd) host::Close(channel->fd);
    return 0;
  }
  int host_result = 0;
  int number = channel->unbuffered ? 0 : WriteOut(*channel, host_result);
  if (number != 0) {
    failure = FileContextOf(*channel, FileAction::Writing, host_result);
    Discard(std::move(channel));
    return number;
  }
  int result = 0;
  if (channel->replacing) {
    const std::optional<host::FileIdentity>& must_still_be =
        channel->must_still_be;
    result = host::CommitReplacement(channel->replacement, must_still_be);
    if (result != 0) {
      failure = FileContextOf(*channel, FileAction::Replacing, result);
    } else if (channel->replacement.discards) {
      KeepReadBack(*channel);
    }
  } else if (channel->owns_fd) {
    result = host::Close(channel->fd);
    if (result != 0)
      failure = FileContextOf(*channel, FileAction::Writing, result);
  }
  return result == 0 ? 0 : RunErrorForErrno(result, FileStep::Transfer);
}

// What the channel would write to a character device: the line without its
// bytes 26, and its line end.
std::string DeviceLine(const Text& text) {
  std::string line;
  line.reserve(text.size() + 2);
  for (char c : text) {
    if (static_cast<unsigned char>(c) != kEndMark) line += c;
  }
  line += "\r\n";
  return line;
}

host::FileDemands DemandsOf(const FileRules& rules) {
  host::FileDemands demands;
  demands.regular_only = rules.kind == FileKind::Regular;
  demands.root_only = rules.trust != Trust::AnyUser;
  demands.instructions = rules.trust == Trust::RootInstructions;
  return demands;
}

// A file read as small as the run's files are needs no whole block: its
// size and a little more (for bytes added meanwhile) hold all of it at once.
std::size_t BufferSize(const ChannelState& channel,
                       const host::FileStatus& status, std::size_t block_size) {
  constexpr std::size_t kLeastBuffer = 512;
  if (channel.unbuffered) return 1;
  if (channel.mode != OpenMode::Input ||
      status.type != host::FileStatus::Type::Regular) {
    return block_size;
  }
  const std::uint64_t enough = status.size + kLeastBuffer;
  return enough < block_size ? static_cast<std::size_t>(enough) : block_size;
}

void AddEntry(std::unique_ptr<ChannelState>& entry, std::size_t capacity,
              const std::source_location& where) {
  // Not cleared: a small file's run touches only the pages it reads.
  if (!IfMemoryAllows([&] {
        entry->buffer = std::make_unique_for_overwrite<char[]>(capacity);
      })) {
    Discard(std::move(entry));
    Raise(error::kOutOfMemory, where);
  }
  entry->capacity = capacity;
  Table().channels[static_cast<std::size_t>(entry->number)] = std::move(entry);
}

void OpenDevice(const ResolvedName& resolved, int channel, OpenMode mode,
                const std::source_location& where) {
  const Device device = resolved.device;
  if (device == Device::Pipe) Raise(error::kDeviceUnavailable, where);
  const bool input_only = device == Device::Kybd;
  const bool both = device == Device::Com1 || device == Device::Com2;
  if (!both && (mode == OpenMode::Input) != input_only)
    Raise(error::kBadFileMode, where);
  // The host has no serial ports and no printers.
  if (device != Device::Kybd && device != Device::Scrn &&
      device != Device::Cons) {
    Raise(error::kDeviceUnavailable, where);
  }
  std::unique_ptr<ChannelState> entry =
      OrOutOfMemory(error::kOutOfMemory, where,
                    [] { return std::make_unique<ChannelState>(); });
  entry->number = channel;
  entry->mode = mode;
  entry->fd = device == Device::Kybd ? 0 : 1;
  entry->owns_fd = false;
  entry->unbuffered = true;
  entry->device_name = true;
  AddEntry(entry, 1, where);
}

// How a file is opened beyond its name, channel and mode.
struct OpenOptions {
  FileRules rules;
  /// Output to a new file that an orderly close renames over the name.
  bool replacing = false;
  /// For a replacement: the identity the file there must still have.
  std::optional<FileIdentity> must_still_be;
  /// Told what the open and the reads see; may be null.
  FileWitness* witness = nullptr;
};

// Does `step`; a refusal it raises, which knows no file, names `name` as
// written, the file `action` was for.
template <class Step>
auto NamingTheFile(const Text& name, int channel, OpenMode mode,
                   FileAction action, Step&& step) {
  try {
    return step();
  } catch (const RunError& error) {
    // What the name rules said of it stays with it.
    Raise(
        error.number(), error.where(),
        KeepFileContext(error.file() != nullptr ? *error.file() : FileContext{},
                        channel, mode == OpenMode::Output, action, name));
  }
}

// The name resolved; a refusal of the name itself names it as written.
ResolvedName ResolveForOpen(const Text& name, int channel, OpenMode mode,
                            const std::source_location& where) {
  return OrOutOfMemory(error::kOutOfMemory, where, [&] {
    return NamingTheFile(name, channel, mode, FileAction::Naming,
                         [&] { return ResolveFileName(name, where); });
  });
}

void OpenNamedDevice(const Text& name, const ResolvedName& resolved,
                     int channel, OpenMode mode,
                     const std::source_location& where) {
  NamingTheFile(name, channel, mode, FileAction::Opening,
                [&] { OpenDevice(resolved, channel, mode, where); });
}

// For Output, the same file may be open on no channel, by its full name or,
// once found, by its identity on the host (another spelling, or a path from
// the root, may reach the same file).
void CheckNameNotOpen(const Text& name, const ResolvedName& resolved,
                      int channel, OpenMode mode,
                      const std::source_location& where) {
  if (mode != OpenMode::Output) return;
  for (const auto& open : Table().channels) {
    if (open && open->full_name == resolved.full_name) {
      RaiseOpening(error::kFileAlreadyOpen, channel, mode, FileAction::Naming,
                   name, 0, where);
    }
  }
}

void CheckFileNotOpen(const HostFile& file, int channel, OpenMode mode,
                      const std::source_location& where) {
  if (mode != OpenMode::Output || !file.found.exists) return;
  for (const auto& open : Table().channels) {
    if (open && open->id == file.found.status.id) {
      RaiseOpening(error::kFileAlreadyOpen, channel, mode, FileAction::Opening,
                   file.trace.found, 0, where, file.trace.target);
    }
  }
}

// A new entry for `channel`, not yet in the table.
std::unique_ptr<ChannelState> NewEntry(const ResolvedName& resolved,
                                       int channel, OpenMode mode,
                                       const OpenOptions& options,
                                       const std::source_location& where) {
  std::unique_ptr<ChannelState> entry =
      OrOutOfMemory(error::kOutOfMemory, where, [&] {
        auto made = std::make_unique<ChannelState>();
        made->full_name = resolved.full_name;
        made->must_still_be = options.must_still_be;
        return made;
      });
  entry->number = channel;
  entry->mode = mode;
  entry->witness = options.witness;
  return entry;
}

// What a check's discarded replacement was given, read back as far as the
// reads can tell of it, named as the file it stands for.
void AddReadBack(std::unique_ptr<ChannelState>& entry,
                 const ReadBack& read_back, host::WalkTrace& trace,
                 const std::source_location& where) {
  entry->reading_back = true;
  entry->owns_fd = false;
  entry->read_back = read_back;
  entry->read_back.line_length = 0;
  entry->host_path = std::move(trace);
  FileWitness* const witness = entry->witness;
  const std::size_t block_size = Table().block_size;
  AddEntry(entry, block_size < 512 ? 512 : block_size, where);
  if (witness != nullptr) witness->opened = true;
}

// Tells the witness of the open now on `channel`, if it has one, that it
// succeeded and what the walk found.
void WitnessOpened(FileWitness* witness, const host::FoundFile& found,
                   int channel) noexcept {
  if (witness == nullptr) return;
  witness->opened = true;
  if (found.exists) witness->owner = found.status.owner;
  // The walk's own account, for telling the operator; without memory for
  // it, the witness knows no path.
  IfMemoryAllows([&] {
    witness->found =
        Table().channels[static_cast<std::size_t>(channel)]->host_path;
  });
}

// Opens the file found for `resolved` on `channel`.
void OpenFile(const ResolvedName& resolved, HostFile& file, int channel,
              OpenMode mode, const OpenOptions& options,
              const std::source_location& where) {
  ChannelTable& table = Table();
  host::FoundFile& found = file.found;
  host::WalkTrace& trace = file.trace;
  const host::FileDemands demands = DemandsOf(options.rules);
  const auto refused = [&](int result) {
    RaiseOpening(RunErrorForErrno(result, OpenStep(mode)), channel, mode,
                 FileAction::Opening, trace.found, result, where, trace.target,
                 trace.foreign_link_owner);
  };
  std::unique_ptr<ChannelState> entry =
      NewEntry(resolved, channel, mode, options, where);
  const ReadBack* read_back = mode == OpenMode::Input && table.discarded
                                  ? ReadBackOf(resolved.full_name)
                                  : nullptr;
  if (options.replacing) {
    // Refused exactly where writing the file in place would be: a read-only
    // file, a directory.
    int result = host::BeginReplacement(found, demands, entry->replacement,
                                        table.discarded != nullptr
                                            ? host::Replacing::Nothing
                                            : host::Replacing::NewFile);
    if (result != 0) refused(result);
    entry->replacing = true;
    entry->fd = entry->replacement.fd;
    if (found.exists) entry->id = found.status.id;
  } else if (read_back != nullptr) {
    AddReadBack(entry, *read_back, trace, where);
    return;
  } else {
    int result = mode == OpenMode::Input
                     ? host::OpenForReading(found, demands, entry->fd, trace)
                     : host::OpenForWriting(found, demands, entry->fd, trace);
    if (result != 0) refused(result);
    entry->id = found.status.id;
    entry->unbuffered = found.status.character_device;
    if (mode == OpenMode::Input &&
        found.status.type == host::FileStatus::Type::Regular) {
      entry->unread_of_opened_size = found.status.size;
    }
  }
  entry->host_path = std::move(trace);
  AddEntry(entry, BufferSize(*entry, found.status, table.block_size), where);
  WitnessOpened(options.witness, found, channel);
}

// Resolves the name, finds it on the host, checks it is not already open,
// and opens it. The name is walked from handles on directories: a symbolic
// link, in any of its components, is followed only when the running user or
// root owns it, and the file is opened relative to the directory found.
// With FileKind::Regular, anything but a regular file is refused at once,
// without waiting for it and without reading from it; the rules' trust
// refuses what Trust says the same way. Whenever the rules demand anything,
// a FIFO is not waited for before it is known to meet them.
void Open(const Text& name, int channel, OpenMode mode,
          const OpenOptions& options, const std::source_location& where) {
  const ResolvedName resolved = ResolveForOpen(name, channel, mode, where);
  if (!InRange(channel)) Raise(error::kBadFileNameOrNumber, where);
  if (Find(channel) != nullptr) Raise(error::kFileAlreadyOpen, where);
  if (resolved.device != Device::None) {
    OpenNamedDevice(name, resolved, channel, mode, where);
    if (options.witness != nullptr) options.witness->opened = true;
    return;
  }
  CheckNameNotOpen(name, resolved, channel, mode, where);
  HostFile file = FindOnHost(resolved, channel, mode, where);
  CheckFileNotOpen(file, channel, mode, where);
  OpenFile(resolved, file, channel, mode, options, where);
}

}  // namespace

std::shared_ptr<const FileContext> FileContextOf(const ChannelState& channel,
                                                 FileAction action,
                                                 int host_result) noexcept {
  return KeepFileContext(channel.number, channel.mode == OpenMode::Output,
                         action, channel.host_path.found, host_result,
                         channel.host_path.target);
}

ReplacementsDiscardedTo::ReplacementsDiscardedTo(DiscardedReplacements* sink) {
  Table().discarded = sink;
  Table().read_backs.clear();
}

ReplacementsDiscardedTo::~ReplacementsDiscardedTo() {
  Table().discarded = nullptr;
  Table().read_backs.clear();
}

void ReadBack::Scan(std::string_view bytes) {
  for (const char c : bytes) {
    if (ended) return;
    const auto byte = static_cast<unsigned char>(c);
    if (after_carriage_return) {
      after_carriage_return = false;
      if (byte == '\n') continue;
    }
    if (byte == kEndMark) {
      Finish();
    } else if (byte == '\r') {
      ++lines;
      line_length = 0;
      after_carriage_return = true;
    } else if (++line_length > kLongestItem) {
      too_long = true;
      ended = true;
    }
  }
}

void ReadBack::Finish() {
  if (ended) return;
  if (line_length > 0) ++lines;
  line_length = 0;
  ended = true;
}

void SetChannelBlockSize(std::size_t bytes) {
  Table().block_size = bytes == 0 ? 1 : bytes;
}

std::size_t DefaultChannelBlockSize() { return kDefaultBlockSize; }

ChannelState& ChannelForReading(int channel,
                                const std::source_location& where) {
  ChannelState* open = Find(channel);
  if (open == nullptr) Raise(error::kBadFileNameOrNumber, where);
  if (open->mode != OpenMode::Input) Raise(error::kInputPastEndOfFile, where);
  return *open;
}

ChannelState& ChannelForWriting(int channel,
                                const std::source_location& where) {
  ChannelState* open = Find(channel);
  if (open == nullptr) Raise(error::kBadFileNameOrNumber, where);
  if (open->mode != OpenMode::Output) Raise(error::kBadFileMode, where);
  return *open;
}

bool Refill(ChannelState& channel, const std::source_location& where) {
  if (!channel.more_data) return false;
  if (channel.reading_back) {
    LeaveBuffer(channel);
    channel.position = 0;
    channel.fill = GiveReadBack(channel);
    channel.more_data = channel.fill != 0;
    return channel.more_data;
  }
  // A regular file that gave all it held at the open, and less than was
  // asked, had nothing after it: one more read would only say so.
  if (channel.read_whole) {
    channel.more_data = false;
    return false;
  }
  LeaveBuffer(channel);
  std::size_t got = 0;
  int result =
      host::ReadBlock(channel.fd, channel.buffer.get(), channel.capacity, got);
  if (result != 0) {
    RaiseOn(channel, RunErrorForErrno(result, TransferStep(channel)),
            FileAction::Reading, result, where);
  }
  channel.position = 0;
  channel.fill = got;
  if (got == 0) channel.more_data = false;
  if (std::optional<std::uint64_t>& unread = channel.unread_of_opened_size) {
    // Only a read that ends exactly where the file ended at the open: a
    // file that grew, or one whose size says nothing of its bytes (the
    // process file system's), is read to a read that finds nothing.
    channel.read_whole = got != 0 && got == *unread && got < channel.capacity;
    *unread -= got < *unread ? got : *unread;
  }
  return got != 0;
}

void OpenChannel(const Text& name, int channel, OpenMode mode, FileRules rules,
                 std::source_location where) {
  Open(name, channel, mode,
       {.rules = rules, .replacing = false, .must_still_be = std::nullopt},
       where);
}

void OpenChannel(const Text& name, int channel, OpenMode mode, FileRules rules,
                 FileWitness& witness, std::source_location where) {
  Open(name, channel, mode,
       {.rules = rules,
        .replacing = false,
        .must_still_be = std::nullopt,
        .witness = &witness},
       where);
}

// The bytes go to a new file beside the named one, which an orderly close
// flushes to disk, gives the old file's permission bits (owner and group
// where the host allows) and extended attributes (ACLs, security labels),
// and renames over the name; a close after a run-time error, or a
// terminating signal, removes the new file so the old one stays whole. A
// symbolic link keeps its link: the file it points to is replaced. A file no
// longer `must_still_be` at the close keeps its place, and the new file is
// removed.
void OpenReplacingChannel(const Text& name, int channel,
                          std::optional<FileIdentity> must_still_be,
                          Trust trust, std::source_location where) {
  Open(name, channel, OpenMode::Output,
       {.rules = {.kind = FileKind::Regular, .trust = trust},
        .replacing = true,
        .must_still_be = std::move(must_still_be)},
       where);
}

void OpenReplacingChannel(const Text& name, int channel,
                          std::optional<FileIdentity> must_still_be,
                          Trust trust, FileWitness& witness,
                          std::source_location where) {
  Open(name, channel, OpenMode::Output,
       {.rules = {.kind = FileKind::Regular, .trust = trust},
        .replacing = true,
        .must_still_be = std::move(must_still_be),
        .witness = &witness},
       where);
}

FileIdentity ChannelFileIdentity(int channel, std::source_location where) {
  ChannelState* open = Find(channel);
  if (open == nullptr) Raise(error::kBadFileNameOrNumber, where);
  FileIdentity identity;
  int result = host::IdentityOfOpenFile(open->fd, identity);
  if (result != 0) {
    RaiseOn(*open, RunErrorForErrno(result, FileStep::Transfer),
            FileAction::Reading, result, where);
  }
  return identity;
}

std::string_view HeldUnread(int channel, std::source_location where) {
  ChannelState* open = Find(channel);
  if (open == nullptr) Raise(error::kBadFileNameOrNumber, where);
  // Only a regular file's buffer holds bytes that are surely its own: a
  // FIFO's next bytes may still be on their way.
  if (open->mode != OpenMode::Input || open->unbuffered || open->reading_back ||
      !open->unread_of_opened_size || !open->more_data ||
      open->position >= open->fill) {
    return {};
  }
  const std::string_view held(open->buffer.get() + open->position,
                              open->fill - open->position);
  return held.substr(0, held.find(static_cast<char>(kEndMark)));
}

int AtEnd(int channel, std::source_location where) {
  ChannelState* open = Find(channel);
  if (open == nullptr) Raise(error::kBadFileNameOrNumber, where);
  if (open->mode != OpenMode::Input) Raise(error::kBadFileMode, where);
  if (TakeByte(*open, where) == kEndOfData) return -1;
  PutBack(*open);
  return 0;
}

namespace {

// A line to a character device goes out at once; a failing transfer closes
// the channel.
void WriteDeviceLine(ChannelState& open, const Text& text,
                     const std::source_location& where) {
  const std::string line = OrOutOfMemory(error::kOutOfStringSpace, where,
                                         [&] { return DeviceLine(text); });
  std::size_t written = 0;
  int result = host::WriteBlock(open.fd, line.data(), line.size(), written);
  if (result != 0) {
    std::shared_ptr<const FileContext> file =
        FileContextOf(open, FileAction::Writing, result);
    Discard(Remove(open.number));
    Raise(RunErrorForErrno(result, FileStep::DeviceTransfer), where,
          std::move(file));
  }
}

}  // namespace

void PutBytes(ChannelState& open, const char* data, std::size_t size,
              const std::source_location& where) {
  while (size > 0) {
    std::size_t room = open.capacity - open.fill;
    std::size_t piece = size < room ? size : room;
    std::memcpy(open.buffer.get() + open.fill, data, piece);
    open.fill += piece;
    data += piece;
    size -= piece;
    if (open.fill == open.capacity) {
      int host_result = 0;
      int number = WriteOut(open, host_result);
      if (number != 0) {
        std::shared_ptr<const FileContext> file =
            FileContextOf(open, FileAction::Writing, host_result);
        Discard(Remove(open.number));
        Raise(number, where, std::move(file));
      }
    }
  }
}

void WriteLine(int channel, const Text& text, std::source_location where) {
  WriteLine(channel, {std::string_view(text)}, where);
}

void WriteLine(int channel, std::initializer_list<std::string_view> pieces,
               std::source_location where) {
  ChannelState& open = ChannelForWriting(channel, where);
  if (open.unbuffered) {
    const Text text = OrOutOfMemory(error::kOutOfStringSpace, where, [&] {
      Text joined;
      for (std::string_view piece : pieces) joined.append(piece);
      return joined;
    });
    WriteDeviceLine(open, text, where);
    return;
  }
  // The common case, kept short: the line and its line end fit in the
  // buffer with room to spare, so no write-out is due. The pieces are laid
  // in the free part of the buffer as they come; only the new fill makes
  // them part of what it holds.
  char* const buffer = open.buffer.get();
  char* const limit = buffer + open.capacity;
  char* at = buffer + open.fill;
  bool fits = true;
  for (std::string_view piece : pieces) {
    if (static_cast<std::size_t>(limit - at) <= piece.size()) {
      fits = false;
      break;
    }
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  if (fits && limit - at > 2) {
    at[0] = '\r';
    at[1] = '\n';
    open.fill = static_cast<std::size_t>(at + 2 - buffer);
    return;
  }
  for (std::string_view piece : pieces)
    PutBytes(open, piece.data(), piece.size(), where);
  PutBytes(open, "\r\n", 2, where);
}

// A replacing channel whose old copy cannot be removed once the new file has
// its name raises that removal's error as a write-out's, the new file in
// place.
void CloseChannel(int channel, std::source_location where) {
  if (Find(channel) == nullptr) return;
  std::shared_ptr<const FileContext> failure;
  int number = CloseEntry(Remove(channel), failure);
  if (number != 0) Raise(number, where, std::move(failure));
}

void CloseAll(std::source_location where) {
  int first = 0;
  std::shared_ptr<const FileContext> first_failure;
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    if (Find(channel) == nullptr) continue;
    std::shared_ptr<const FileContext> failure;
    int number = CloseEntry(Remove(channel), failure);
    if (first == 0) {
      first = number;
      first_failure = std::move(failure);
    }
  }
  if (first != 0) Raise(first, where, std::move(first_failure));
}

void CloseAllAfterRunError() noexcept {
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) {
    if (Find(channel) == nullptr) continue;
    std::unique_ptr<ChannelState> open = Remove(channel);
    if (open->mode == OpenMode::Input) TellWitness(*open);
    if (open->mode == OpenMode::Output && !open->replacing &&
        !open->unbuffered) {
      int ignored = 0;
      WriteOut(*open, ignored);  // what the disk will not take is lost anyway
    }
    Discard(std::move(open));
  }
}

}  // namespace borderwright
