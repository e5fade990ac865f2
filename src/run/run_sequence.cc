#include "run/run_sequence.h"

#include <cstdint>
#include <new>
#include <source_location>
#include <string_view>

#include "console/banner.h"
#include "console/text_console.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "failure/terminate.h"
#include "run/frame_message.h"
#include "run/random_border.h"
#include "host/lock.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"

namespace borderwright {

namespace {

constexpr int kConfigurationChannel = 1;
constexpr int kMessageChannel = 1;
constexpr int kFramedCopyChannel = 2;

// A text followed by more bytes, as a new text: longer than a text may be
// raises 5, no memory for it 14.
Text Joined(const Text& text, std::string_view more,
            const std::source_location& where) {
  CheckTextLength(text.size() + more.size(), where);
  try {
    Text joined;
    joined.reserve(text.size() + more.size());
    joined.append(text);
    joined.append(more);
    return joined;
  } catch (const std::bad_alloc&) {
    throw RunError(error::kOutOfStringSpace, where);
  }
}

// The outcome of a changed message; no memory for it raises 14.
Text ChangedOutcomeText(const Text& border_name,
                        const std::source_location& where) {
  try {
    return ChangedOutcome(border_name);
  } catch (const std::bad_alloc&) {
    throw RunError(error::kOutOfStringSpace, where);
  }
}

// Two runs in one directory at once would frame one message twice; the
// second waits for the first, and gives up with a report rather than wait
// for ever behind a hung one.
void LockDirectory(
    std::source_location where = std::source_location::current()) {
  if (host::LockWorkingDirectory(kLockTimeoutMs) != 0) {
    throw RunError(error::kPermissionDenied, where);
  }
}

}  // namespace

RunEnd ProgramRunEnd() {
  RunEnd run_end;
  run_end.close_all = &CloseAll;
  run_end.close_all_after_run_error = &CloseAllAfterRunError;
  run_end.write_report_bytes = &WriteReportBytes;
  run_end.end_console = &EndConsole;
  return run_end;
}

int RunSequence() {
  SeedFromTimeOfDay();

  // Counted exactly, as whole numbers: counts that stopped growing at some
  // size would call a long changed message unchanged.
  std::uint64_t equal_count = 0;
  std::uint64_t compared_count = 0;

  // Configuration.
  LockDirectory();
  OpenChannel(kConfigurationName, kConfigurationChannel, OpenMode::Input);
  Text message_directory = ReadField(kConfigurationChannel);
  Text border_name = ReadField(kConfigurationChannel);
  if (IsRandomKeyword(border_name)) ChooseRandomBorder(border_name);
  // Only a backslash ends a directory here; an empty directory becomes the
  // root of the current drive.
  if (message_directory.empty() || message_directory.back() != '\\') {
    message_directory =
        Joined(message_directory, "\\", std::source_location::current());
  }
  CloseAll();

  DrawBanner();

  // Comparison, over the field pairs that both files have.
  OpenChannel(Joined(message_directory, kMessageFileName,
                     std::source_location::current()),
              kMessageChannel, OpenMode::Input, FileKind::Regular);
  OpenChannel(kFramedCopyName, kFramedCopyChannel, OpenMode::Input,
              FileKind::Regular);
  for (;;) {
    // Both ends are looked at on every pass.
    const bool message_ended = AtEnd(kMessageChannel) != 0;
    const bool framed_copy_ended = AtEnd(kFramedCopyChannel) != 0;
    if (message_ended || framed_copy_ended) break;
    const Text message_field = ReadField(kMessageChannel);
    const Text framed_field = ReadField(kFramedCopyChannel);
    if (message_field == framed_field) ++equal_count;
    ++compared_count;
  }

  // Decision.
  if (equal_count == compared_count) {
    ShowOutcome(
        Joined(Text(), kUnchangedOutcome, std::source_location::current()));
  } else {
    ShowOutcome(
        ChangedOutcomeText(border_name, std::source_location::current()));
    FrameMessage(message_directory, border_name);
  }

  EndScreen();
  return Terminate();
}

}  // namespace borderwright
