#pragma once

// What a run's record says of a set-up that does not do what its operator
// meant although nothing failed: the doubts. The set-up check names each
// after "warning: "; a real run that frames, or whose comparison covered no
// field, writes each on the standard error after "borderwright: warning: ",
// where a journal or cron's mail keeps it. Both take them from the record
// alone, in one wording:
//
//   borderwright: warning: /srv/bbs/msgs/auto.msg: 1 body line has 40
//   characters or more (line 4, with 41): ...
//
// Each is what the run's own reads met as they went (run_record.h), never
// a look of its own at a file.

#include <cstddef>
#include <string>
#include <vector>

#include "run/run_record.h"

namespace borderwright {

/// How much of the border and of the message the framing judges for UTF-8:
/// an auto message is a screenful, and this is more than any of the run's
/// files holds, and one block of the reads.
inline constexpr std::size_t kDoubtfulBytes = 64 * 1024;

/// Whose doubts: a real run's (what its reads met), or the check's, which
/// also names who owns the files and the framed copy it could not open.
enum class DoubtScope { Run, Check };

/// Each doubt as the file's absolute path, ": " and its words, fit for a
/// line (EscapedForLine), the files in the order the run got to them.
std::vector<std::string> DoubtLines(const RunRecord& record, DoubtScope scope);

/// Whether a real run that ended normally writes its doubts: it framed the
/// message, or its comparison covered no field. One that found the message
/// unchanged by a real comparison has nothing to say.
bool TellsDoubts(const RunRecord& record);

/// Writes the doubts of a real run (DoubtLines), each as a line of its own
/// after "borderwright: warning: ", on the standard error; with
/// `below_console`, from column 1 of the row below the console's position,
/// as the diagnostic is. Raises nothing; without memory, nothing is
/// written.
void WriteWarnings(const RunRecord& record, bool below_console) noexcept;

/// The absolute path of the file of `record`: as the walk found it, for an
/// open that succeeded or for a refusal that names the file itself; as the
/// name writes it otherwise.
std::string PathOfRecord(const FileRecord& record);

}  // namespace borderwright
