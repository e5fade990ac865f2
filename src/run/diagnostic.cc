/*
 * Words a RunError, with the run's record, as one line for the standard error: the file, the cause
 * and, where one is known, the fix. DiagnosticLine chooses the route: entering a directory and
 * taking the lock have wordings of their own, an error without a file path is worded by its step,
 * and the rest goes to FileWording. That tries OpenWording, then RoleWording, then a general form,
 * so the more particular wording wins. The pieces are joined raw and escaped together at the end.
 * The path and quoting helpers at the bottom also serve callers outside.
 */
#include "run/diagnostic.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "console/banner.h"
#include "failure/file_context.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/account_names.h"
#include "host/file_facts.h"
#include "host/name_walk.h"
#include "host/refusal.h"
#include "host/terminal.h"
#include "host/working_directory.h"
#include "run/run_files.h"
#include "textfile/channel_table.h"
#include "textfile/field_reader.h"
#include "textfile/file_name.h"
#include "textfile/utf8_look.h"

namespace borderwright {

namespace {

// A count as the operator reads it, thousands set apart: 32,766.
std::string Counted(std::size_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so an inserted comma does not shift the places still to come. With
  // 1234567, `at` is 7 and the comma goes in at 4, then `at` is 4 and the next goes in at 1:
  // 1,234,567. A count of three digits or fewer is left alone.
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, ",");
  return digits;
}

// A wait as the operator reads it: "10 seconds", or "50 milliseconds".
std::string Duration(int milliseconds) {
  // Only whole seconds are told as seconds: 1000 gives "1 second", 1500 stays "1500 milliseconds".
  if (milliseconds % 1000 == 0) {
    const int seconds = milliseconds / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return std::to_string(milliseconds) + " milliseconds";
}

void AppendHex(std::string& line, unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  line += "\\x";
  // The byte is unsigned so that both halves index the table from 0 to 15; a negative char would
  // reach outside it. Byte 27 gives \x1B, two digits even for small values.
  line += kDigits[byte >> 4];
  line += kDigits[byte & 0xF];
}

// What the run was doing, when no file tells more.
std::string_view StepPhrase(RunStep step) {
  switch (step) {
    case RunStep::Starting:
      return "starting";
    case RunStep::EnteringTheDirectory:
      return "entering the directory that -C names";
    case RunStep::TakingTheLock:
      return "waiting for another run in this directory";
    case RunStep::ReadingTheMessageDirectory:
    case RunStep::ReadingTheBorderName:
      return "reading the configuration";
    case RunStep::ChoosingABorder:
      return "choosing a random border";
    case RunStep::DrawingTheBanner:
      return "drawing the banner";
    case RunStep::Comparing:
      return "comparing the message with the framed copy";
    case RunStep::ShowingTheOutcome:
      return "showing the outcome";
    case RunStep::Framing:
      return "framing the message";
    case RunStep::Ending:
      return "writing back the framed message";
  }
  // Reached for a step value that the switch does not name; the diagnostic still gets a phrase.
  return "running";
}

// What the run was doing with the file of `role`.
std::string_view DoingPhrase(std::optional<FileRole> role, RunStep step,
                             const FileContext& file) {
  // The message file and the framed copy are each read twice, first to compare and later to frame
  // or copy back, so the role alone does not tell what was going on. The step separates the two
  // reads, and `output` separates both from the writes.
  const bool framing = step == RunStep::Framing || step == RunStep::Ending;
  if (!role) return StepPhrase(step);
  switch (*role) {
    case FileRole::Configuration:
      return "reading the configuration";
    case FileRole::BorderList:
      return "choosing a random border";
    case FileRole::MessageFile:
      if (file.output) return "writing the framed message back over it";
      return framing ? "framing it" : "comparing it with the framed copy";
    case FileRole::FramedCopy:
      if (file.output) return "writing the new framed copy";
      return framing ? "copying it back over the message file"
                     : "comparing the message with it";
    case FileRole::BorderFile:
      return "framing the message with it";
  }
  return StepPhrase(step);
}

bool IsDeviceWord(std::string_view name) {
  // Goes by the place of the colon alone: the device words KYBD:, SCRN: and CONS: have four
  // letters before it. A drive letter has its colon at index 1 and does not match.
  return name.size() >= 5 && name[4] == ':';
}

bool HasOtherDrive(std::string_view name) {
  // "D:\X" matches; "c:\x" and a name without a drive do not, as those map to host paths.
  return name.size() >= 2 && name[1] == ':' && name[0] != 'C' && name[0] != 'c';
}

// The rule of the names that a refused name broke, as the name rules told
// it, as a phrase for "Bad file name".
std::string BrokenNameRule(const FileContext& file) {
  const std::string quoted = "\"" + file.name_part + "\"";
  switch (file.name_rule) {
    case NameRule::ForbiddenCharacter:
      // A control character is described instead of shown, and an empty part is treated the same
      // way. Without the cast, a byte above 127 would be negative where char is signed and would
      // pass for a control.
      if (file.name_part.empty() ||
          static_cast<unsigned char>(file.name_part[0]) < 32) {
        return "it holds a control character, which no name may hold";
      }
      return "it holds the character " + file.name_part +
             ", which no name may hold";
    case NameRule::Wildcard:
      return "its last part " + quoted + " holds a wildcard (* or ?)";
    case NameRule::LeadingDot:
      return "its part " + quoted + " begins with a dot";
    case NameRule::SecondDot:
      return "its part " + quoted + " has more than one dot";
    case NameRule::LongBeforeDot:
      return "its part " + quoted + " has more than " +
             std::to_string(kNameStemLength) + " characters before its dot";
    case NameRule::TooLong:
      return "it is longer than " + std::to_string(kMaxFullNameLength) +
             " characters";
    // Both values take the sentence after the switch; None has no words of its own here.
    case NameRule::AboveRoot:
    case NameRule::None:
      break;
  }
  return "it climbs above the root with ..";
}

// The causes that need no more than their words, one row per result.
struct CauseWords {
  int result;
  std::string_view words;
};

// The program's own host results and errno values share one column, so their numbers must not
// collide: HostCause takes the first row that fits. The words follow a colon, so they start in
// lower case, and a fix comes after "; ". EACCES, EPERM and EROFS are handled before the table is
// searched, because their words depend on the user, the direction or the service; a row for them
// here would not be reached.
constexpr CauseWords kHostCauses[] = {
    {host::kForeignLink,
     "it is a symbolic link that neither the user the run runs as "
     "nor root owns, and such a link is never followed; put the "
     "file itself there, or a link of your own"},
    {host::kNotRegularFile,
     "it is not a regular file (a FIFO, a socket or a device), and "
     "only a regular file may stand there; remove it and put the "
     "file in its place"},
    {host::kSeveralNames,
     "it has more than one name (a hard link), and a run as root "
     "opens no such file; run as the message system's user (User= "
     "in the service), or give the file a single name"},
    {host::kForeignSpecialFile,
     "it is a FIFO, a socket or a device that root does not own, "
     "and a run as root opens no such file; run as the message "
     "system's user (User= in the service), or remove it"},
    {host::kUntrustedInstructions,
     "another user owns it or could write it, and a run as root "
     "takes its instructions only from root; run as the message "
     "system's user (User= in the service), or let root alone own "
     "and write it"},
    {host::kUntrustedDirectory,
     "the directory it stands in is not root's, or its group or others may "
     "write it, and a run as root takes its instructions only from a "
     "directory that root alone may write; run as the directory's owner "
     "(runuser -u OWNER -- borderwright, User= in the service, the user "
     "field of /etc/cron.d), or keep TOLP.CFG, random.lst, the borders and "
     "auto.tmp in a working directory of root's with mode 0755 and only the "
     "message directory the message system's"},
    {host::kNotGivenAway,
     "the new file made to replace it could not be given to the owner of "
     "the old file or of the directory, and a run as root leaves nothing of "
     "root's where another user writes; the old file stays; run as that "
     "user, or keep the file on a file system that keeps owners"},
    {host::kForeignLockFile,
     "the lock file .borderwright.lock there is a link, not a "
     "regular file, or another user's; remove it, and the next run "
     "makes it again"},
    {host::kChangedMeanwhile,
     "the message system put a newer message in its place while "
     "the run framed this one; the newer message stays, and the "
     "next run frames it"},
    {host::kNothingWritten,
     "the file system took no byte of it; the old file stays; see "
     "whether the disk is full"},
    {ENOENT, "it does not exist"},
    {ENOTDIR, "a part of the path to it is not a directory"},
    {EISDIR, "it is a directory"},
    {ETXTBSY, "it is a program that is running"},
    {EBUSY, "it is busy"},
    {EAGAIN, "another process holds it"},
    {EMFILE, "too many files are open"},
    {ENFILE, "too many files are open"},
    {ENOSPC,
     "the file system is full, or has no free inodes; the old file "
     "stays; make room"},
    {EDQUOT, "the disk quota is used up; the old file stays"},
    {EFBIG,
     "it would grow beyond the largest file the run may write "
     "(ulimit -f); the old file stays"},
    {EIO, "the device reports an input/output error; see the kernel log"},
    {ENXIO, "no such device"},
    {ENODEV, "no such device"},
    {ENAMETOOLONG, "its name is too long for the host"},
    {ELOOP, "it leads through too many symbolic links"},
    {ENOMEM, "out of memory"},
};

// A permission refused to the running user, and what that user must be
// allowed.
std::string PermissionCause(const FileContext& file) {
  std::string cause = "permission denied to user " +
                      UserWords(host::RunningUser()) +
                      ", whom the run runs as; ";
  // A rename changes the entries of a directory, not the old file's bytes, so write permission on
  // the file alone is not enough for an output. Reading needs the file itself and passage through
  // each directory above it.
  if (file.output) {
    return cause +
           "a new file is made beside the old one and renamed over it, "
           "so that user must be able to write the file and the "
           "directory it stands in";
  }
  return cause +
         "let that user read it and enter the directories on "
         "the way";
}

std::string ReadOnlyCause() {
  // Under the shipped service everything is read-only but the
  // directories its drop-in names, so a message directory that moved
  // since the set-up reads as a read-only file system.
  if (host::StartedByServiceManager()) {
    return "the file system is read-only to this service, which may "
           "write only the directories that borderwright-enable named; "
           "if the message directory has moved, run borderwright-enable "
           "again for the working directory";
  }
  return "the file system is mounted read-only";
}

// The cause of a host refusal or an errno, in plain words, and the fix where
// one is known (after "; ").
std::string HostCause(int result, const FileContext& file) {
  // The results whose words depend on circumstances come first, then the table, then the host
  // library's own text for what neither knows.
  if (result == EACCES || result == EPERM) return PermissionCause(file);
  if (result == EROFS) return ReadOnlyCause();
  for (const CauseWords& cause : kHostCauses) {
    if (cause.result == result) return std::string(cause.words);
  }
  std::string text = std::strerror(result);
  // The text goes on after a colon, so a leading capital is lowered: "Invalid argument" becomes
  // "invalid argument". The test leaves an empty text and one that starts with another character
  // as they are.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string_view ActionPhrase(const FileContext& file) {
  switch (file.action) {
    case FileAction::Naming:
      return "refused by name";
    case FileAction::FindingDirectory:
      return "not found";
    case FileAction::Opening:
      // An open for output is told as a failed write, since the operator thinks of the file as one
      // the run writes.
      return file.output ? "cannot be written" : "cannot be opened";
    case FileAction::Reading:
      return "cannot be read";
    case FileAction::Writing:
      return "cannot be written";
    case FileAction::Replacing:
      return "not replaced";
  }
  return "failed";
}

// Shared by the rows of the message file and the framed copy. It has no ": ", so a row using it
// must leave `line_feeds` false (see RoleWords).
constexpr std::string_view kBlanksAfterTheLastLineEnd =
    "ends in blanks after its last line end, where a field was looked for; "
    "remove them, or every run fails the same way";

// What the wordings of an error from one of the run's own files go by.
struct FileFacts {
  // The references point at FileWording's own arguments, so a FileFacts must not outlive that
  // call.
  const FileContext& file;
  // Empty when the run's record has no file on the error's channel; the wordings that go by role
  // are then passed over.
  std::optional<FileRole> role;
  const RunRecord& progress;
  // The reads saw line feeds without carriage returns, the usual cause of
  // a file that ends too soon.
  bool bare_line_feeds;
  const std::string& path;
  int number;
  // The file is not there, where it was looked for.
  bool missing;
  // The ready-made clause, with the sed command for this path, that takes the place of a row's
  // explanation when bare line feeds are the likelier cause.
  std::string line_feeds;
  // A noun phrase, since it is put before "names" in OpenWording and in the row for a missing
  // border file.
  std::string border_source;
};

// The wording of a refusal of the name or of the open itself, whatever the
// file.
std::optional<std::string> OpenWording(const FileFacts& facts) {
  // Each branch under this number returns, so a path that was not found does not reach
  // RoleWording.
  if (facts.number == error::kPathNotFound) {
    // Named either the directory that is missing, or the file when
    // what stands where its directory should be is no directory.
    const bool directory = facts.file.action == FileAction::FindingDirectory;
    // ENOTDIR means that something stands at that place but is no directory; otherwise nothing is
    // there. Together with `directory` this gives four openings for the sentence.
    const bool not_a_directory = facts.file.host_result == ENOTDIR;
    const std::string event =
        directory ? (not_a_directory ? "not a directory: " : "not found: ")
                  : (not_a_directory ? "its directory is no directory: "
                                     : "its directory is not there: ");
    // The message file's directory comes from the first field of TOLP.CFG, so the fix points there
    // and not at the name of the file.
    if (facts.role == FileRole::MessageFile) {
      return event +
             (directory ? "it is the message directory that TOLP.CFG names "
                          "in its first field, or on the way to it"
                        : "TOLP.CFG names it in its first field as the "
                          "message directory") +
             "; correct TOLP.CFG, or make the directory";
    }
    if (!directory) return event + "correct the name, or make the directory";
    return event + "it is on the way to the file that " +
           (facts.role == FileRole::BorderFile ? facts.border_source
                                               : "the run opens") +
           " names; correct the name, or make the directory";
  }
  // The action is asked too, because a broken name rule is recorded when the name is checked; the
  // same number from a later action goes on to the general wording.
  if (facts.number == error::kBadFileName &&
      facts.file.action == FileAction::Naming) {
    std::string wording =
        "a name the run refuses: " + BrokenNameRule(facts.file) +
        "; every part of a name has at most " +
        std::to_string(kNameStemLength) + " characters, a dot and " +
        std::to_string(kNameExtensionLength) +
        " more (see Names in borderwright(1))";
    // The name of a border file stands in two places, on disk and in the file that chose it, and
    // renaming one alone would turn this failure into a missing file.
    if (facts.role == FileRole::BorderFile) {
      wording += "; rename the border file, and its name in ";
      wording += facts.progress.random_border ? "random.lst" : "TOLP.CFG";
    }
    return wording;
  }
  // This number while reading is not about the name, so it is left to the general wording, which
  // gives the host's cause.
  if (facts.number == error::kDeviceUnavailable &&
      facts.file.action != FileAction::Reading) {
    return "names a drive or a device this host does not have (only C:, "
           "KYBD:, SCRN: and CONS:); name a file instead";
  }
  if (facts.number == error::kBadFileMode &&
      facts.file.action == FileAction::Opening) {
    return facts.file.output ? "names a device that cannot be written"
                             : "names a device that cannot be read (SCRN: and "
                               "CONS: only write); name a file instead";
  }
  if (facts.number == error::kFileAlreadyOpen) {
    return "is the same file as another the run has open: auto.msg and "
           "auto.tmp must be two files of their own; remove auto.tmp and "
           "make it again (see FILES in borderwright(1))";
  }
  // No wording here sends FileWording on to RoleWording.
  return std::nullopt;
}

// What happened to a file of the run that its role words on its own.
enum class RoleEvent {
  Missing,           // not there where it was looked for
  EndedAtFirst,      // its data ended before its first field
  Ended,             // its data ended before what was read next
  TypeMismatch,      // a type mark that its number does not fit
  Overflow,          // a number too large
  ChangedMeanwhile,  // a newer file put in its place
};

// The words of one event of one role. With `line_feeds`, a file whose reads
// met line feeds without carriage returns is told so after the words' first
// clause instead of the rest; with `host_cause`, the words go on with the
// host's cause. "{source}" stands for what named the border file.
struct RoleWords {
  // Role and event together are the key of a row; RoleWording uses the first row in which both
  // match.
  FileRole role;
  RoleEvent event;
  std::string_view words;
  // Needs ": " in `words`: RoleWording keeps the text up to and including the first one. Without
  // it the search gives npos, npos + 2 wraps round to 1, and a single letter of the words would be
  // left.
  bool line_feeds = false;
  bool host_cause = false;
};

// A pair that has no row, such as an overflow in the message file, is no error: RoleWording
// returns nothing and the general form is used. A new row should continue the sentence after
// "path: " and start in lower case.
constexpr RoleWords kRoleWords[] = {
    {FileRole::Configuration, RoleEvent::Missing,
     "not found: the run takes the message directory and the border name "
     "from TOLP.CFG in the directory it starts in; start it in the working "
     "directory, or write TOLP.CFG there (see FILES in borderwright(1))"},
    {FileRole::Configuration, RoleEvent::EndedAtFirst,
     "ends before its first field: it is empty; write the message directory "
     "on its first line and the border file's name on its second, each "
     "ended by CR LF",
     true},
    {FileRole::Configuration, RoleEvent::Ended,
     "ends before its second field: it names no border file; put the border "
     "file's name (or random) on its second line, ended by CR LF",
     true},
    {FileRole::BorderList, RoleEvent::Missing,
     "not found: TOLP.CFG asks for a random border, which is picked from "
     "random.lst in the working directory; write it with one border file "
     "name on each line, each ended by CR LF, or name a border file in "
     "TOLP.CFG"},
    {FileRole::BorderList, RoleEvent::Ended,
     "ends before the entry picked: it is empty, or has blanks after its "
     "last line end; give it one border file name on each line and nothing "
     "after the last line end",
     true},
    {FileRole::MessageFile, RoleEvent::Missing,
     "not found: the message system has not written its message there, or "
     "TOLP.CFG names another message directory than the one it writes to; "
     "correct the first field of TOLP.CFG"},
    {FileRole::MessageFile, RoleEvent::Ended, kBlanksAfterTheLastLineEnd},
    {FileRole::MessageFile, RoleEvent::ChangedMeanwhile,
     "not replaced: ", false, true},
    {FileRole::FramedCopy, RoleEvent::Missing,
     "not found: the first run needs a framed copy to compare with; create "
     "one that differs from the message (see FILES in borderwright(1))"},
    {FileRole::FramedCopy, RoleEvent::Ended, kBlanksAfterTheLastLineEnd},
    {FileRole::BorderFile, RoleEvent::Missing,
     "not found: {source} names it, and a border file is looked for from the "
     "working directory, never from the message directory; put the file "
     "there or correct the name"},
    {FileRole::BorderFile, RoleEvent::Ended,
     "ends before its last block: it has fewer lines than its counts ask "
     "for, or no edges line after its top block (see BORDER FILES in "
     "borderwright(1))",
     true},
    {FileRole::BorderFile, RoleEvent::TypeMismatch,
     "its counts line has a type mark (% or &) that its number does not "
     "fit; write the counts as plain numbers, such as 2,2"},
    {FileRole::BorderFile, RoleEvent::Overflow,
     "a count in its counts line is too large; write the counts as plain "
     "numbers, such as 2,2"},
};

std::optional<RoleEvent> RoleEventOf(const FileFacts& facts) {
  // Comes before the tests by number, but cannot hide them: `missing` is set for the two not-found
  // numbers alone.
  if (facts.missing) return RoleEvent::Missing;
  if (facts.number == error::kInputPastEndOfFile) {
    // The error number is the same for whichever field is lacking; the step tells that it was the
    // first one of TOLP.CFG. EndedAtFirst therefore has a row for the configuration alone.
    return facts.progress.step == RunStep::ReadingTheMessageDirectory
               ? RoleEvent::EndedAtFirst
               : RoleEvent::Ended;
  }
  if (facts.number == error::kTypeMismatch) return RoleEvent::TypeMismatch;
  if (facts.number == error::kOverflow) return RoleEvent::Overflow;
  // Known by the host's result and not by the error number, which other refusals may share.
  if (facts.file.host_result == host::kChangedMeanwhile)
    return RoleEvent::ChangedMeanwhile;
  return std::nullopt;
}

// The wording that the file's role in the run gives.
std::optional<std::string> RoleWording(const FileFacts& facts) {
  const std::optional<RoleEvent> event = RoleEventOf(facts);
  if (!facts.role || !event) return std::nullopt;
  for (const RoleWords& row : kRoleWords) {
    if (row.role != *facts.role || row.event != *event) continue;
    // A copy, because the row's words are constant and may be cut or filled in. With bare line
    // feeds, "ends before its second field: it names no border file; ..." becomes "ends before its
    // second field: it has line feeds without carriage returns; convert it with sed ...".
    std::string words(row.words);
    if (row.line_feeds && facts.bare_line_feeds)
      return words.substr(0, words.find(": ") + 2) + facts.line_feeds;
    if (row.host_cause) words += HostCause(facts.file.host_result, facts.file);
    // "not found: {source} names it" becomes "not found: the second field of TOLP.CFG names it",
    // or names the entry picked from random.lst. Rows without the mark pass unchanged.
    if (const std::size_t at = words.find("{source}"); at != std::string::npos)
      words.replace(at, std::string_view("{source}").size(),
                    facts.border_source);
    return words;
  }
  return std::nullopt;
}

// The wording of an error that the run raised from one of its own files.
std::string FileWording(const RunError& error, const FileContext& file,
                        const RunRecord& progress, const std::string& path) {
  const int number = error.number();
  // The record is looked up by channel and by direction. When none fits, the role stays empty and
  // no line feeds are blamed.
  const FileRecord* record = progress.OnChannel(file.channel, file.output);
  const FileFacts facts{
      .file = file,
      .role = record != nullptr ? std::optional(record->role) : std::nullopt,
      .progress = progress,
      .bare_line_feeds = record != nullptr && record->witness.bare_line_feeds,
      .path = path,
      .number = number,
      .missing =
          file.host_result == ENOENT &&
          (number == error::kFileNotFound || number == error::kPathNotFound),
      .line_feeds =
          "it has line feeds without carriage returns; " + LineEndFix(path),
      .border_source = progress.random_border
                           ? "the entry that random.lst picked"
                           : "the second field of TOLP.CFG"};
  // The order matters. A missing directory also counts as `missing`, so if RoleWording came first
  // it would say that the message system has not written its message, when it is the directory in
  // TOLP.CFG that needs correcting.
  if (std::optional<std::string> wording = OpenWording(facts)) return *wording;
  if (std::optional<std::string> wording = RoleWording(facts)) return *wording;

  // The general form is action, step, cause, for example "cannot be read while framing it: it is a
  // directory".
  const std::string doing =
      " while " + std::string(DoingPhrase(facts.role, progress.step, file)) +
      ": ";
  // While a file is being read, this number stands for an item longer than kLongestItem. At other
  // steps it has other meanings, which StepWording sorts out.
  if (number == error::kIllegalFunctionCall &&
      file.action == FileAction::Reading) {
    return "cannot be read" + doing + "it has a line or a field longer than " +
           Counted(kLongestItem) + " bytes, more than a run reads at once";
  }
  // Comes before the host's result, so that a lack of memory is told as such whatever result the
  // file still carries.
  if (number == error::kOutOfStringSpace || number == error::kOutOfMemory) {
    return std::string(ActionPhrase(file)) + doing + "out of memory";
  }
  // Zero means that the host refused nothing; the cause is then the run's own error, worded below
  // from its number.
  if (file.host_result != 0) {
    return std::string(ActionPhrase(file)) + doing +
           HostCause(file.host_result, file);
  }
  std::string text(MessageText(number));
  // Lowers the first letter, as in "file not found". Unlike HostCause it does not test the letter,
  // so it relies on MessageText giving a text that begins with a capital from A to Z.
  text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return std::string(ActionPhrase(file)) + doing + text;
}

// The wording of a directory that -C names and the run could not enter.
std::string EnteringWording(const FileContext& file) {
  constexpr std::string_view kNamed =
      "it is the directory that -C names, or on the way to it; ";
  // These results are worded here and not through the table because the table speaks of files: its
  // advice for a foreign link is to put the file itself there, which does not fit a directory.
  switch (file.host_result) {
    case ENOENT:
      return "not found: " + std::string(kNamed) +
             "correct the name, or make the directory";
    case ENOTDIR:
      return "not a directory: " + std::string(kNamed) + "name a directory";
    case host::kForeignLink:
      return "cannot be entered: a symbolic link on the way belongs to "
             "neither the user the run runs as nor root, and such a link is "
             "never followed; name the directory itself, or a link of your "
             "own";
    default:
      return "cannot be entered: " + HostCause(file.host_result, file);
  }
}

// The wording of a failure to take the run's lock: `file` tells what
// refused it, when anything did.
std::string LockWording(const FileContext* file, const RunRecord& progress,
                        RunKind kind) {
  // The tests run from the particular to the general. Permission comes first because HostCause
  // would speak of reading the file or of renaming a new one over it, and neither applies to a
  // lock file.
  if (file != nullptr &&
      (file->host_result == EACCES || file->host_result == EPERM)) {
    // The lock file is made by the first run and belongs to the
    // directory's owner; another user cannot make or open it.
    return "its lock file .borderwright.lock cannot be made or opened: "
           "permission denied to user " +
           UserWords(host::RunningUser()) +
           ", whom the run runs as; run as the working directory's owner, "
           "or let that user write the directory";
  }
  if (file != nullptr && file->host_result == host::kReadOnlyDirectory) {
    return "its lock file .borderwright.lock cannot be made: the directory "
           "is read-only, even to its owner, user " +
           UserWords(host::RunningUser()) +
           ", whom the run runs as; make it writable (chmod u+w), or name "
           "another working directory (-C DIR)";
  }
  // Under the service manager EROFS skips this branch and reaches the next one, where HostCause
  // tells of borderwright-enable; advice to remount the file system would mislead there.
  if (file != nullptr && file->host_result == EROFS &&
      !host::StartedByServiceManager()) {
    return "its lock cannot be taken: the file system is mounted "
           "read-only; make it writable, or name another working directory "
           "(-C DIR)";
  }
  // EWOULDBLOCK and 0 both mean that nothing is wrong with the lock file and another run holds the
  // lock, so they go on to the busy wordings.
  if (file != nullptr && file->host_result != EWOULDBLOCK &&
      file->host_result != 0) {
    return "its lock cannot be taken: " + HostCause(file->host_result, *file);
  }
  // A check asks for the lock without waiting, so naming a waiting time, as the wording below
  // does, would be untrue for it.
  if (kind == RunKind::Check) {
    return "busy: a run in this directory holds its lock now, and a check "
           "does not wait for it; check again when that run has ended";
  }
  return "busy: another run in this directory held its lock for " +
         Duration(progress.lock_timeout_ms) +
         "; see whether a run hangs (ps -C borderwright), else the next run "
         "tries again";
}

// The wording of an error that no file tells more about.
std::string StepWording(const RunError& error, const RunRecord& progress,
                        RunKind kind) {
  const int number = error.number();
  const FileContext* file = error.file();
  // Comes before the tests by number: at this step the host's result tells the cause, not the
  // error number.
  if (progress.step == RunStep::TakingTheLock)
    return LockWording(file, progress, kind);
  // The same number means different things at different steps: here a border name too long for the
  // status line, under Framing a line too long to build. The step must be tested along with it.
  if (progress.step == RunStep::ShowingTheOutcome &&
      number == error::kIllegalFunctionCall) {
    // The first 24 bytes are enough to recognise the name and keep the line short; the full length
    // follows as a number.
    return "the border name \"" + progress.border_name.substr(0, 24) +
           "...\" has " + std::to_string(progress.border_name.size()) +
           " characters, more than the status line shows (" +
           std::to_string(kLongestShownBorderName) +
           " at most); give the border file a shorter name, there and in " +
           (progress.random_border ? "random.lst" : "TOLP.CFG");
  }
  // An empty border name makes an empty path, which DiagnosticLine sends here instead of to
  // FileWording, as there is no file to name. `random_border` tells which file holds the empty
  // entry.
  if (number == error::kBadFileNameOrNumber &&
      progress.step == RunStep::Framing) {
    return "the border name is empty: " +
           std::string(progress.random_border
                           ? "random.lst has an empty entry (an empty line "
                             "or two commas), and it was picked"
                           : "TOLP.CFG has nothing in its second field") +
           "; put a border file's name there";
  }
  // The edges are added to each body line, so a message line that fits on its own can still pass
  // kMaxTextLength once it is framed.
  if (number == error::kIllegalFunctionCall &&
      progress.step == RunStep::Framing) {
    return "a framed line would be longer than " + Counted(kMaxTextLength) +
           " bytes: a body line and the border's edges together are too "
           "long; shorten them";
  }
  if (number == error::kOutOfMemory || number == error::kOutOfStringSpace) {
    return "out of memory: the run could not get the memory it needs";
  }
  std::string text(MessageText(number));
  text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The file of the diagnostic: its absolute path, and " (-> target)" when a
// link on the way leads elsewhere.
std::string Subject(const FileContext& file) {
  // In these cases `path` is still the name as the run's files write it, perhaps with a drive and
  // backslashes. In the others it is taken as a host path and needs no such conversion.
  if (file.action == FileAction::Naming ||
      (file.action == FileAction::Opening && IsDeviceWord(file.path))) {
    // A device or another drive has no place in the host's tree, so its name is quoted as written;
    // an absolute path made from it would point to something that does not exist.
    if (IsDeviceWord(file.path) || HasOtherDrive(file.path)) {
      return "\"" + file.path + "\"";
    }
    return PathOfName(file.path);
  }
  const std::string path = AbsoluteHostPath(file.path);
  // The absolute path is worked out from the text alone, so a difference from the target shows
  // that a link leads elsewhere, as in "/srv/msgs/auto.msg (-> /srv/store/auto.msg)".
  if (!file.target.empty() && file.target != path) {
    return path + " (-> " + file.target + ")";
  }
  return path;
}

}  // namespace

// The result holds no control character, so one call gives text that stays on one line. Printable
// ASCII and well-formed UTF-8 pass unchanged and the rest becomes \xNN: a, line feed, b gives
// a\x0Ab. Since the escapes are printable ASCII themselves, escaping a text twice changes nothing
// more.
std::string EscapedForLine(std::string_view bytes) {
  std::string line;
  line.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        AppendHex(line, byte);
      } else {
        line += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    // A length of 0 means that no well-formed sequence starts here. One byte is then escaped and
    // the walk resumes at the next, so a good character right after a bad byte is kept.
    const std::size_t length = Utf8SequenceLength(bytes.substr(at));
    // U+0080 to U+009F are controls too, which a terminal may obey.
    const bool c1_control = length == 2 && byte == 0xC2 &&
                            static_cast<unsigned char>(bytes[at + 1]) < 0xA0;
    // The bytes C2 85 (U+0085) become \xC2\x85, while C2 A0 (U+00A0), the first code past the
    // controls, is copied as it is.
    if (length == 0 || c1_control) {
      const std::size_t escaped = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < escaped; ++i)
        AppendHex(line, static_cast<unsigned char>(bytes[at + i]));
      at += escaped;
    } else {
      line.append(bytes.substr(at, length));
      at += length;
    }
  }
  return line;
}

std::string UserWords(std::uint32_t uid) {
  const std::string name = host::UserName(uid);
  // A user without an account name is told by number alone; one with a name reads like "bbs (uid
  // 1001)".
  if (name.empty()) return std::to_string(uid);
  return EscapedForLine(name) + " (uid " + std::to_string(uid) + ")";
}

std::string HostCauseWords(int result, bool output) {
  // HostCause looks at `output` and at no other field of the context, so a context that is
  // otherwise empty is enough.
  FileContext file;
  file.output = output;
  file.host_result = result;
  return HostCause(result, file);
}

std::string ShellWord(const std::string& path) {
  // Starts false for an empty path, which must be quoted: a bare empty word would vanish from the
  // command.
  bool plain = !path.empty();
  for (unsigned char c : path) {
    // The characters listed have no special meaning to a shell inside a word. One character
    // outside the list, such as a blank, $ or ~, gets the whole path quoted.
    plain =
        plain && (std::isalnum(c) || std::strchr("/._-+,:@%=", c) != nullptr);
  }
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is added
    // and a new quote is opened: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string LineEndFix(const std::string& path) {
  // The sed script replaces any run of carriage returns at a line's end, even an empty one, by
  // exactly one. Lines that already end in CR LF stay as they are, so the command may be run again
  // or on a file with mixed line ends.
  return "convert it with sed -i 's/\\r*$/\\r/' " + ShellWord(path);
}

std::string PathOfName(const Text& name) {
  if (name.empty() || IsDeviceWord(name)) return name;
  std::string_view written = name;
  // The drive is dropped whatever its letter, so a caller that cares about other drives must look
  // first, as Subject does. "C:\BBS\STARS.BRD" gives /BBS/STARS.BRD, while "C:STARS.BRD" has no
  // root and is taken from the current directory.
  if (written.size() >= 2 && written[1] == ':') written.remove_prefix(2);
  std::string path(written);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return AbsoluteHostPath(path);
}

// Works on the text alone and looks at no file on the way, so it serves for paths that do not
// exist and leaves links unresolved. From /srv/bbs, "../msgs/./auto.msg" gives /srv/msgs/auto.msg.
std::string AbsoluteHostPath(const std::string& path) {
  std::string start;
  if (path.empty() || path[0] != '/') {
    // With the current directory unknown, the relative path as given tells more than a wrong
    // absolute one.
    if (host::CurrentDirectory(start) != 0) return path;
  }
  std::vector<std::string> parts;
  // For an absolute path `start` is still empty and should add no parts; otherwise its parts come
  // first and a ".." in `path` can remove them.
  for (const std::string& piece : {start, path}) {
    for (std::string& part : host::PathParts(piece)) {
      if (part == "..") {
        // A ".." at the root stays at the root, as the host has it.
        if (!parts.empty()) parts.pop_back();
      } else if (part != ".") {
        parts.push_back(std::move(part));
      }
    }
  }
  std::string absolute;
  for (const std::string& part : parts) absolute += "/" + part;
  return absolute.empty() ? "/" : absolute;
}

std::string DiagnosticLine(const RunError& error, const RunRecord& progress,
                           RunKind kind) {
  const FileContext* file = error.file();
  std::string line = "borderwright: ";
  // Comes first because the directory that -C names is none of the run's own files, and wording it
  // by role or channel would find nothing.
  if (file != nullptr && progress.step == RunStep::EnteringTheDirectory) {
    line += Subject(*file) + ": " + EnteringWording(*file);
  } else if (file != nullptr && !file->path.empty() &&
             progress.step != RunStep::TakingTheLock) {
    const std::string subject = Subject(*file);
    // Kept apart from `subject`, which may carry quotes or " (-> target)": this one goes into the
    // sed command, which must name the file and nothing more.
    const std::string path = AbsoluteHostPath(file->path);
    line += subject + ": " + FileWording(error, *file, progress, path);
  } else if (progress.step == RunStep::TakingTheLock) {
    // The lock belongs to the working directory, so that directory is the subject, whatever file
    // the error carries.
    line += AbsoluteHostPath(".") + ": " + StepWording(error, progress, kind);
  } else {
    // Takes errors without a file and those with an empty path; the step stands where the file's
    // path would be.
    line += std::string(StepPhrase(progress.step)) + ": " +
            StepWording(error, progress, kind);
  }
  // Paths, names and targets may hold any bytes and were put in raw; escaping here covers them all
  // and keeps the diagnostic to one line.
  return EscapedForLine(line);
}

void WriteDiagnostic(const RunError& error, const RunRecord& progress,
                     RunKind kind, bool below_console) noexcept {
  // The leading line feed puts the diagnostic on a line of its own below what the console shows.
  const std::string_view start = below_console ? "\n" : "";
  // The whole line is built before it is written, so if memory runs out while building it, no part
  // of it has gone out and the fallback does not follow half a line.
  const bool written = IfMemoryAllows([&] {
    host::WriteAll(
        host::kStandardError,
        std::string(start) + DiagnosticLine(error, progress, kind) + "\n");
  });
  // Uses fixed texts and joins no strings, since memory has just run out; this is why the start
  // and the message are written separately.
  if (!written) {
    host::WriteAll(host::kStandardError, start);
    host::WriteAll(host::kStandardError,
                   "borderwright: out of memory: no memory is left to tell "
                   "more about the report\n");
  }
}

}  // namespace borderwright
