#include "run/run_record.h"

#include <utility>

#include "run/doubts.h"

namespace borderwright {

FileWitness& RunRecord::Opening(FileRole role, const Text& name, int channel,
                                bool output, const FileRules& rules,
                                std::size_t seen_limit) {
  FileRecord& record = files.emplace_back();
  record.role = role;
  record.name = name;
  record.channel = channel;
  record.output = output;
  record.rules = rules;
  record.witness.seen_limit = seen_limit;
  return record.witness;
}

const FileRecord* RunRecord::OnChannel(int channel, bool output) const {
  for (auto at = files.rbegin(); at != files.rend(); ++at) {
    if (at->channel == channel && at->output == output) return &*at;
  }
  return nullptr;
}

const FileRecord* RunRecord::FirstRead(FileRole role) const {
  for (const FileRecord& record : files) {
    if (record.role == role && !record.output) return &record;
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
    record.files.back().refusal = error;
    throw;
  }
}

}  // namespace

void OpenRunFile(RunRecord& record, FileRole role, const Text& name,
                 int channel, OpenMode mode, const FileRules& rules,
                 std::source_location where) {
  const bool output = mode == OpenMode::Output;
  // The reads of a file are kept once, the first time it is read: later
  // reads of it see the same bytes, or the run's own.
  const std::size_t seen_limit =
      !output && record.FirstRead(role) == nullptr ? kDoubtfulBytes : 0;
  FileWitness& witness =
      record.Opening(role, name, channel, output, rules, seen_limit);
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
