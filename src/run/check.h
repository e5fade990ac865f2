#pragma once

// The check of a set-up (borderwright --check): the run sequence as a real
// run goes through it, with the same opens, reads, refusals, reports and
// failure addresses and the random pick a run would make now, but with its
// replacements discarded and the lock only asked about. It opens, reads and
// looks at nothing else: everything it prints comes from the run's record
// (run_record.h). It writes and creates nothing,
// changes no time of any file, and draws nothing; instead it prints on the
// standard output, in UTF-8 with LF line ends, in this order:
//
//   message directory: /srv/bbs/msgs
//   message file: /srv/bbs/msgs/auto.msg
//   message file target: /srv/bbs/store/auto.msg  (only through a link)
//   border file: /srv/bbs/stars.brd
//   message: changed                              (or: message: unchanged)
//
// then the framed message as the run would write it, each byte as the
// console's glyph, as the framing writes it (nothing of it is kept), and,
// once the reads are done, one line for each doubt (doubts.h):
//
//   warning: /srv/bbs/TOLP.CFG: ...
//
// The first five are stable lines for scripts. A check that a run would end
// with a report prints the lines it got to, what the framing had written by
// then, the warnings and the report line, and then, like the run, the
// diagnostic on the standard error; its exit status is always the one the
// run would have.

#include <optional>
#include <string>
#include <vector>

namespace borderwright {

/// Runs the check with the random generator seeded from `time_of_day` (none:
/// the local clock), as a run as root when `root_run`, in the last of
/// `directories` (entered in turn, as a run enters them), prints what it
/// found and, after a report, the diagnostic. Returns the exit status a run
/// would have. The console must not be started.
int RunCheck(std::optional<float> time_of_day, bool root_run,
             const std::vector<std::string>& directories);

}  // namespace borderwright
