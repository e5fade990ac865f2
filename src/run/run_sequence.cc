#include "run/run_sequence.h"

#include <cerrno>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/banner.h"
#include "console/text_console.h"
#include "failure/file_context.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/lock.h"
#include "host/name_walk.h"
#include "host/working_directory.h"
#include "run/frame_message.h"
#include "run/random_border.h"
#include "run/run_files.h"
#include "run/terminate.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"
#include "textfile/file_error.h"

namespace borderwright {

namespace {

// A text followed by more bytes, as a new text: longer than a text may be
// raises 5, no memory for it 14.
Text Joined(const Text& text, std::string_view more,
            const std::source_location& where) {
  CheckTextLength(text.size() + more.size(), where);
  return OrOutOfMemory(error::kOutOfStringSpace, where, [&] {
    Text joined;
    joined.reserve(text.size() + more.size());
    joined.append(text);
    joined.append(more);
    return joined;
  });
}

// Two runs in one directory at once would frame one message twice; the
// second waits for the first, and gives up with a report rather than wait
// for ever behind a hung one. The lock file is created as Output files are.
// A check takes no lock: it only asks whether a run holds it, and ends at
// once when one does, with the report a run would give after waiting.
void LockDirectory(
    const RunSettings& settings,
    std::source_location where = std::source_location::current()) {
  // What the run has shown is out before it waits.
  FlushConsoleOutput();
  const bool check = settings.check != nullptr;
  const int result = check
                         ? host::ProbeRunLock()
                         : host::LockWorkingDirectory(settings.lock_timeout_ms);
  if (result == 0) return;
  const int number =
      result == EWOULDBLOCK
          ? error::kPermissionDenied
          : RunErrorForErrno(result, check ? FileStep::OpenForInput
                                           : FileStep::OpenForOutput);
  Raise(number, where,
        KeepFileContext(0, false, FileAction::Opening, ".", result));
}

// Goes to each directory that -C names, in turn, before the run opens
// anything; the failure names the directory as it was given, made absolute.
void EnterDirectories(
    const std::vector<std::string>& directories, RunRecord& record,
    std::source_location where = std::source_location::current()) {
  record.step = RunStep::EnteringTheDirectory;
  for (const std::string& directory : directories) {
    host::WalkTrace trace;
    const int result = host::EnterDirectory(directory, trace);
    if (result == 0) continue;
    Raise(RunErrorForErrno(result, FileStep::FindDirectory), where,
          KeepFileContext(0, false, FileAction::FindingDirectory, trace.found,
                          result, trace.target));
  }
  record.step = RunStep::Starting;
}

// What TOLP.CFG says, a random keyword replaced by the border picked.
struct Configuration {
  Text message_directory;
  Text border_name;
};

Configuration ReadConfiguration(const RunSettings& settings,
                                const RunFileRules& rules,
                                RandomGenerator& generator, RunRecord& record) {
  record.step = RunStep::TakingTheLock;
  LockDirectory(settings);
  record.step = RunStep::ReadingTheMessageDirectory;
  OpenRunFile(record, FileRole::Configuration, Text(kConfigurationName),
              channel::kConfiguration, OpenMode::Input, rules.instructions);
  Text message_directory = ReadField(channel::kConfiguration);
  record.step = RunStep::ReadingTheBorderName;
  Text border_name = ReadField(channel::kConfiguration);
  record.border_name = border_name;
  if (IsRandomKeyword(border_name)) {
    record.step = RunStep::ChoosingABorder;
    record.random_border = true;
    // Only a random choice needs the time of day: a run with a named border
    // reads no clock, nor the host's time zone behind it.
    generator.Seed(settings.time_of_day ? *settings.time_of_day
                                        : LocalTimeOfDay());
    ChooseRandomBorder(border_name, generator, rules.instructions, record);
    record.border_name = border_name;
  }
  // Only a backslash ends a directory here; an empty directory becomes the
  // root of the current drive.
  if (message_directory.empty() || message_directory.back() != '\\') {
    message_directory =
        Joined(message_directory, "\\", std::source_location::current());
  }
  CloseAll();
  return {.message_directory = std::move(message_directory),
          .border_name = std::move(border_name)};
}

// Comparison, over the field pairs that both files have: whether the
// message changed.
bool CompareMessage(const Text& message_directory, const RunFileRules& rules,
                    RunRecord& record) {
  // Counted exactly, as whole numbers: counts that stopped growing at some
  // size would call a long changed message unchanged.
  std::uint64_t equal_count = 0;
  std::uint64_t compared_count = 0;

  record.step = RunStep::Comparing;
  record.message_file = Joined(message_directory, kMessageFileName,
                               std::source_location::current());
  OpenRunFile(record, FileRole::MessageFile, record.message_file,
              channel::kComparedMessage, OpenMode::Input, rules.message);
  OpenRunFile(record, FileRole::FramedCopy, Text(kFramedCopyName),
              channel::kComparedFramedCopy, OpenMode::Input, rules.message);
  bool message_ended = false;
  bool framed_copy_ended = false;
  for (;;) {
    // Both ends are looked at on every pass.
    message_ended = AtEnd(channel::kComparedMessage) != 0;
    framed_copy_ended = AtEnd(channel::kComparedFramedCopy) != 0;
    if (message_ended || framed_copy_ended) break;
    const Text message_field = ReadField(channel::kComparedMessage);
    const Text framed_field = ReadField(channel::kComparedFramedCopy);
    if (message_field == framed_field) ++equal_count;
    ++compared_count;
  }
  record.compared_fields = compared_count;
  record.message_ended = message_ended;
  record.framed_copy_ended = framed_copy_ended;
  return equal_count != compared_count;
}

}  // namespace

int RunSequence(const RunSettings& settings) {
  RunRecord untold;
  RunRecord& record = settings.record != nullptr ? *settings.record : untold;
  record.lock_timeout_ms = settings.lock_timeout_ms;
  EnterDirectories(settings.directories, record);
  // The working directory is opened and named once for the whole run: the
  // lock file and every file the run names from it are found from one
  // handle, whatever its path leads to meanwhile.
  const host::WorkingDirectoryHold working_directory;
  const ReplacementsDiscardedTo discarded(settings.check);
  RandomGenerator generator;

  const RunFileRules rules = RunFileRulesFor(settings.root_run);

  // Configuration.
  const Configuration configuration =
      ReadConfiguration(settings, rules, generator, record);
  const Text& message_directory = configuration.message_directory;
  const Text& border_name = configuration.border_name;

  record.step = RunStep::DrawingTheBanner;
  DrawBanner();

  const bool changed = CompareMessage(message_directory, rules, record);

  // Decision. The status line is cleared before the outcome text is made,
  // so a border name too long for it fails with the blank row shown.
  record.step = RunStep::ShowingTheOutcome;
  record.changed = changed;
  ClearStatusLine();
  if (!changed) {
    PrintCentred(6, Text(kUnchangedOutcome));
  } else {
    PrintCentred(6, ChangedOutcome(border_name));
    record.step = RunStep::Framing;
    // The outcome is out before the framing, which may take long.
    FlushConsoleOutput();
    FrameMessage(message_directory, border_name, rules, record);
  }

  record.step = RunStep::Ending;
  EndScreen();
  return Terminate();
}

}  // namespace borderwright
