#pragma once

// The run's own account of what it did: how far it got, and each file it
// opened or was refused, with the role the run gave it, the name as written,
// the rules it was opened under and what its opens and reads saw. The
// operator's diagnostic and the set-up check are made from this record
// alone; neither looks at a file again.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <source_location>

#include "failure/run_error.h"
#include "failure/text.h"
#include "textfile/channel_table.h"
#include "textfile/line_copy.h"

namespace borderwright {

/// What the run is doing, as the operator's diagnostic tells it.
enum class RunStep {
  Starting,
  EnteringTheDirectory,  // a directory that -C names
  TakingTheLock,
  ReadingTheMessageDirectory,  // the first field of TOLP.CFG
  ReadingTheBorderName,        // its second field
  ChoosingABorder,             // from random.lst
  DrawingTheBanner,
  Comparing,
  ShowingTheOutcome,
  Framing,  // the framing and the write-back
  Ending,   // closing every channel: the write-back takes effect
};

/// Which of the run's files a file is.
enum class FileRole {
  Configuration,  // TOLP.CFG
  BorderList,     // random.lst
  MessageFile,    // auto.msg in the message directory
  FramedCopy,     // auto.tmp
  BorderFile,
};

/// One open of one of the run's files, as the run asked for it and as it
/// went: opened (`witness.opened`), or refused with `refusal`.
struct FileRecord {
  FileRole role = FileRole::Configuration;
  /// The name as the run was given it (TOLP.CFG, random.lst) or made it.
  Text name;
  int channel = 0;
  bool output = false;
  FileRules rules;
  FileWitness witness;
  /// The error the open raised, which ended the run.
  std::optional<RunError> refusal;
};

/// What the framing saw of a border block's lines: how wide they are.
struct BlockWidths {
  std::uint64_t lines = 0;
  std::size_t first = 0;  // the width of its first line
  /// The first line (from 1) whose width is not the first's, and its
  /// width; 0 when there is none.
  std::uint64_t other_line = 0;
  std::size_t other = 0;

  void Count(std::size_t width) {
    ++lines;
    if (lines == 1) {
      first = width;
    } else if (other_line == 0 && width != first) {
      other_line = lines;
      other = width;
    }
  }
};

/// What the framing saw as it went, beyond what each file's witness holds.
struct FramingRecord {
  /// The line of the message file (from 1) that the first body line is on.
  std::uint64_t first_body_line = 0;
  PaddedLineLengths body;
  /// The body was copied to its end.
  bool body_copied = false;
  /// The width of a framed body line that fits: the edges, a blank and the
  /// body width between them; 0 until the edges are read.
  std::size_t body_line_width = 0;
  BlockWidths top;
  BlockWidths bottom;
  /// The lines with more than blanks that the border file's reads already
  /// held after its bottom block, and nobody took.
  std::uint64_t lines_after_bottom = 0;
};

/// How far a run got and what it met, kept up to date as it goes.
struct RunRecord {
  RunStep step = RunStep::Starting;
  /// The border name once read; after a random keyword, the name picked.
  Text border_name;
  /// The border name was a random keyword.
  bool random_border = false;
  /// The message file's name as the run opens it, once it is made.
  Text message_file;
  /// Set at the decision: whether the message has changed.
  std::optional<bool> changed;
  /// The field pairs the comparison compared, and whether each file had
  /// ended when it stopped.
  std::uint64_t compared_fields = 0;
  bool message_ended = false;
  bool framed_copy_ended = false;
  FramingRecord framing;
  /// How long the run waited for another run's lock.
  int lock_timeout_ms = 0;
  /// Every open, in the order the run made them; never moved once added.
  std::deque<FileRecord> files;

  /// A new record of an open about to be made, whose witness judges the
  /// first `utf8_limit` bytes the reads take.
  FileWitness& Opening(FileRole role, const Text& name, int channel,
                       bool output, const FileRules& rules,
                       std::size_t utf8_limit);
  /// The open made last on `channel` for Output (`output`) or Input: the
  /// file a failure on that channel concerns. Null when there was none.
  const FileRecord* OnChannel(int channel, bool output) const;
  /// The first Input open of a file of `role`, null when there was none.
  const FileRecord* FirstRead(FileRole role) const;
  /// The last Input open of a file of `role`, null when there was none.
  const FileRecord* LastRead(FileRole role) const;
};

/// Opens `name` on `channel` as OpenChannel does, recorded in `record` as a
/// file of `role`. On failure raises what OpenChannel raises.
void OpenRunFile(RunRecord& record, FileRole role, const Text& name,
                 int channel, OpenMode mode, const FileRules& rules,
                 std::source_location where = std::source_location::current());

/// Opens `name` on `channel` as OpenReplacingChannel does, recorded in
/// `record` as a file of `role`. On failure raises what
/// OpenReplacingChannel raises.
void OpenRunReplacement(
    RunRecord& record, FileRole role, const Text& name, int channel,
    std::optional<FileIdentity> must_still_be, Trust trust,
    std::source_location where = std::source_location::current());

}  // namespace borderwright
