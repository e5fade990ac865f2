/*
 * Keeps the run's list of file opens and makes the opens themselves, so an attempt leaves its
 * entry whether it succeeds or is refused. The entry is added first, its witness is passed to the
 * channel open, and a run-time error is stored in that entry before it goes on to the caller. The
 * lookups search the same list by channel or by role.
 */
#include "run/run_record.h"

#include <utility>

#include "run/doubts.h"

namespace borderwright {

FileWitness& RunRecord::Opening(FileRole role, const Text& name, int channel,
                                bool output, const FileRules& rules,
                                std::size_t utf8_limit) {
  // Growth at the end of a deque leaves references to its elements valid, so the witness returned
  // here stays good while later opens add entries.
  FileRecord& record = files.emplace_back();
  record.role = role;
  record.name = name;
  record.channel = channel;
  record.output = output;
  record.rules = rules;
  record.witness.utf8_limit = utf8_limit;
  return record.witness;
}

const FileRecord* RunRecord::OnChannel(int channel, bool output) const {
  // Newest first, because phases reuse channel numbers: once the comparison has opened auto.msg on
  // channel 1, Input on 1 means that file, no longer TOLP.CFG.
  for (auto at = files.rbegin(); at != files.rend(); ++at) {
    if (at->channel == channel && at->output == output) return &*at;
  }
  return nullptr;
}

const FileRecord* RunRecord::FirstRead(FileRole role) const {
  for (const FileRecord& record : files) {
    // A refused open matches too, so a caller must look at `refusal`.
    if (record.role == role && !record.output) return &record;
  }
  return nullptr;
}

const FileRecord* RunRecord::LastRead(FileRole role) const {
  for (auto at = files.rbegin(); at != files.rend(); ++at) {
    if (at->role == role && !at->output) return &*at;
  }
  return nullptr;
}

namespace {

// Makes the open that `record` has just added, and records its refusal.
template <class Open>
void Recording(RunRecord& record, Open&& open) {
  try {
    open();
  } catch (const RunError& error) {
    // The last entry is this open's only while `open` adds none itself.
    record.files.back().refusal = error;
    throw;
  }
}

}  // namespace

void OpenRunFile(RunRecord& record, FileRole role, const Text& name,
                 int channel, OpenMode mode, const FileRules& rules,
                 std::source_location where) {
  const bool output = mode == OpenMode::Output;
  // Only the framing's reads of the border and the message are judged for
  // UTF-8, the two whose bytes go into the frame: a run that finds the
  // message unchanged does no such work.
  const bool framed_from =
      role == FileRole::BorderFile ||
      (role == FileRole::MessageFile && record.step == RunStep::Framing);
  // The step must already be Framing when the message is opened for it; the comparison's open gets
  // 0.
  const std::size_t utf8_limit = !output && framed_from ? kDoubtfulBytes : 0;
  FileWitness& witness =
      record.Opening(role, name, channel, output, rules, utf8_limit);
  Recording(record,
            [&] { OpenChannel(name, channel, mode, rules, witness, where); });
}

void OpenRunReplacement(RunRecord& record, FileRole role, const Text& name,
                        int channel, std::optional<FileIdentity> must_still_be,
                        Trust trust, std::source_location where) {
  FileWitness& witness =
      record.Opening(role, name, channel, true,
                     {.kind = FileKind::Regular, .trust = trust}, 0);
  Recording(record, [&] {
    OpenReplacingChannel(name, channel, std::move(must_still_be), trust,
                         witness, where);
  });
}

}  // namespace borderwright
