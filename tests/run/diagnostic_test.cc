// Covers: src/run/diagnostic.cc, src/run/run_record.cc,
//   src/failure/file_context.cc, src/run/check.cc, src/textfile/file_error.cc,
//   src/host/account_names.cc, src/host/file_facts.cc, src/host/name_walk.cc,
//   src/run/report.cc

// The operator's diagnostic: for every kind of error a run raises from its
// files, the built program's exit status, its one line on the standard
// error naming the file by its absolute path, and a standard output that is
// what a run prints up to the failure and then the report, nothing else;
// the check of the same set-up ends alike and touches nothing; nothing on
// the standard error after a normal run. In process, the words
// for what no run of the program here can meet (another run's lock, the
// host's refusals of a run as root) and the line's escaping.

#include "run/diagnostic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "failure/file_context.h"
#include "failure/messages.h"
#include "host/refusal.h"
#include "run/message_fixture.h"
#include "run/run_sequence.h"
#include "support/process.h"
#include "support/tree_snapshot.h"

namespace borderwright::testing {
namespace {

namespace fs = std::filesystem;

// Where the failure comes: what the standard output holds before the
// report.
enum class Phase {
  // Failures while the lock is taken, or while TOLP.CFG and random.lst are read, come here, and
  // the output must then begin with the report itself.
  kBeforeBanner,  // nothing
  // The message directory and the comparison of auto.msg with auto.tmp are reached after the
  // banner, so their failures leave exactly the text that BannerOutput returns.
  kAfterBanner,   // the banner and the empty status line
  // The comparison has found a change by now, but the outcome could not be shown, so blanks may
  // follow the banner and no border line does.
  kAtOutcome,     // ... and the status line cleared again
  // The border file has been named on the output before it is opened, so a missing or refused
  // border still leaves this line, and so does a failure in writing auto.tmp or reading it back.
  kAtFraming,     // ... and "Using NAME border file."
};

// One broken set-up with what the run and the check must both make of it. The cases use designated
// initializers, so the members have to stay in this order, and the flags at the end default to
// false so that a case names just those it needs.
struct DiagnosticCase {
  const char* name;
  // Changes to the working directory of MessageSetup (msgs/auto.msg
  // changed, auto.tmp, BORDER.TXT named in TOLP.CFG) in `dir`.
  std::function<void(const fs::path& dir)> set_up;
  // Also the number of the error: the test looks up the report's expected text with
  // MessageText(exit_status), so the two cannot be given apart.
  int exit_status;
  Phase phase;
  // The diagnostic, "D" standing for the working directory.
  std::string diagnostic;
  // Run as the user nobody when the tests run as root, for a refusal that
  // root would pass.
  bool as_nobody = false;
  /// As nobody: no lock file of nobody's is there yet.
  bool no_lock_file = false;
  /// Only as root, where the directory is another user's than the run's.
  bool needs_root = false;
};

// Replaces the whole of TOLP.CFG. The caller writes the line ends itself, which lets a case leave
// out a carriage return, a field or everything.
void Configure(const fs::path& dir, const std::string& configuration) {
  WriteBytes(dir / "TOLP.CFG", configuration);
}

// 32,767 bytes, one more than the 32,766 that the diagnostic gives as the longest line or field a
// run reads at once.
const std::string kLong(32767, 'x');

// Each set-up changes one thing in a directory that would otherwise give a normal run, so the
// status can be put down to that change. A case whose set-up breaks two rules, such as the
// 60-character border name, also fixes which of them is met first.
const DiagnosticCase kCases[] = {
    // The configuration.
    {.name = "no TOLP.CFG",
     .set_up = [](const fs::path& dir) { fs::remove(dir / "TOLP.CFG"); },
     .exit_status = 53,
     .phase = Phase::kBeforeBanner,
     .diagnostic =
         "D/TOLP.CFG: not found: the run takes the message directory and the "
         "border name from TOLP.CFG in the directory it starts in; start it "
         "in the working directory, or write TOLP.CFG there (see FILES in "
         "borderwright(1))"},
    {.name = "TOLP.CFG with line feeds alone",
     .set_up =
         [](const fs::path& dir) { Configure(dir, "msgs\nBORDER.TXT\n"); },
     .exit_status = 62,
     .phase = Phase::kBeforeBanner,
     .diagnostic = "D/TOLP.CFG: ends before its second field: it has line "
                   "feeds without carriage returns; convert it with sed -i "
                   "'s/\\r*$/\\r/' D/TOLP.CFG"},
    {.name = "empty TOLP.CFG",
     .set_up = [](const fs::path& dir) { Configure(dir, ""); },
     .exit_status = 62,
     .phase = Phase::kBeforeBanner,
     .diagnostic = "D/TOLP.CFG: ends before its first field: it is empty; "
                   "write the message directory on its first line and the "
                   "border file's name on its second, each ended by CR LF"},
    {.name = "TOLP.CFG of one line",
     .set_up = [](const fs::path& dir) { Configure(dir, "msgs\r\n"); },
     .exit_status = 62,
     .phase = Phase::kBeforeBanner,
     .diagnostic = "D/TOLP.CFG: ends before its second field: it names no "
                   "border file; put the border file's name (or random) on "
                   "its second line, ended by CR LF"},
    {.name = "TOLP.CFG a directory",
     .set_up =
         [](const fs::path& dir) {
           // The file has to go first, since no directory can be made under a name that a file
           // still holds.
           fs::remove(dir / "TOLP.CFG");
           fs::create_directory(dir / "TOLP.CFG");
         },
     .exit_status = 75,
     .phase = Phase::kBeforeBanner,
     .diagnostic = "D/TOLP.CFG: cannot be opened while reading the "
                   "configuration: it is a directory"},
    {.name = "TOLP.CFG unreadable",
     .set_up =
         [](const fs::path& dir) {
           // Root reads a file whatever its mode, so this case needs as_nobody; without it a run
           // by root would simply go on.
           fs::permissions(dir / "TOLP.CFG", fs::perms::none);
         },
     .exit_status = 75,
     .phase = Phase::kBeforeBanner,
     .diagnostic = "D/TOLP.CFG: cannot be opened while reading the "
                   "configuration: permission denied to user U, whom the run "
                   "runs as; let that user read it and enter the directories "
                   "on the way",
     .as_nobody = true},
    // The random border list.
    {.name = "no random.lst",
     .set_up = [](const fs::path& dir) { Configure(dir, "msgs\r\nR\r\n"); },
     .exit_status = 53,
     .phase = Phase::kBeforeBanner,
     .diagnostic = "D/random.lst: not found: TOLP.CFG asks for a random "
                   "border, which is picked from random.lst in the working "
                   "directory; write it with one border file name on each "
                   "line, each ended by CR LF, or name a border file in "
                   "TOLP.CFG"},
    {.name = "empty random.lst",
     .set_up =
         [](const fs::path& dir) {
           // The case before asks with R and this one with random; both words lead to random.lst
           // instead of a border file of that name.
           Configure(dir, "msgs\r\nrandom\r\n");
           // The list has to exist here: without it the run would end with 53, not found, as in
           // the case before, and never come to look for an entry.
           WriteBytes(dir / "random.lst", "");
         },
     .exit_status = 62,
     .phase = Phase::kBeforeBanner,
     .diagnostic = "D/random.lst: ends before the entry picked: it is empty, "
                   "or has blanks after its last line end; give it one "
                   "border file name on each line and nothing after the last "
                   "line end"},
    // The message directory.
    {.name = "no message directory",
     .set_up =
         [](const fs::path& dir) { Configure(dir, "board\r\nBORDER.TXT\r\n"); },
     .exit_status = 76,
     .phase = Phase::kAfterBanner,
     .diagnostic = "D/board: not found: it is the message directory that "
                   "TOLP.CFG names in its first field, or on the way to it; "
                   "correct TOLP.CFG, or make the directory"},
    {.name = "message directory a file",
     .set_up =
         [](const fs::path& dir) {
           // BORDER.TXT exists but is a regular file, so the name resolves and then cannot be
           // entered. The diagnostic therefore names auto.msg below it, whereas the missing
           // directory of the case before is named itself.
           Configure(dir, "BORDER.TXT\r\nBORDER.TXT\r\n");
         },
     .exit_status = 76,
     .phase = Phase::kAfterBanner,
     .diagnostic = "D/BORDER.TXT/auto.msg: its directory is no directory: "
                   "TOLP.CFG names it in its first field as the message "
                   "directory; correct TOLP.CFG, or make the directory"},
    {.name = "message directory that the name rules refuse",
     .set_up =
         [](const fs::path& dir) {
           // No such directory is made, and still the status is 64 and not the 76 of a missing
           // directory: the name is judged before the host is asked for it. The two dots in
           // msgs.new.d break the rule.
           Configure(dir, "msgs.new.d\r\nBORDER.TXT\r\n");
         },
     .exit_status = 64,
     .phase = Phase::kAfterBanner,
     .diagnostic = "D/msgs.new.d/auto.msg: a name the run refuses: its part "
                   "\"msgs.new.d\" has more than one dot; every part of a "
                   "name has at most 8 characters, a dot and 3 more (see "
                   "Names in borderwright(1))"},
    // The comparison.
    {.name = "no auto.msg",
     .set_up = [](const fs::path& dir) { fs::remove(dir / "msgs/auto.msg"); },
     .exit_status = 53,
     .phase = Phase::kAfterBanner,
     .diagnostic = "D/msgs/auto.msg: not found: the message system has not "
                   "written its message there, or TOLP.CFG names another "
                   "message directory than the one it writes to; correct the "
                   "first field of TOLP.CFG"},
    {.name = "no auto.tmp",
     .set_up = [](const fs::path& dir) { fs::remove(dir / "auto.tmp"); },
     .exit_status = 53,
     .phase = Phase::kAfterBanner,
     .diagnostic = "D/auto.tmp: not found: the first run needs a framed copy "
                   "to compare with; create one that differs from the "
                   "message (see FILES in borderwright(1))"},
    {.name = "blanks after the framed copy's last line end",
     .set_up =
         [](const fs::path& dir) {
           // Alice is a whole field with its line end. The three blanks after it mean the file is
           // not at its end yet, so one more field is looked for and none is found.
           WriteBytes(dir / "auto.tmp", "Alice\r\n   ");
         },
     .exit_status = 62,
     .phase = Phase::kAfterBanner,
     .diagnostic = "D/auto.tmp: ends in blanks after its last line end, "
                   "where a field was looked for; remove them, or every run "
                   "fails the same way"},
    {.name = "a FIFO in place of auto.msg",
     .set_up =
         [](const fs::path& dir) {
           // mkfifo does not replace an existing file, so the message has to be removed first.
           fs::remove(dir / "msgs/auto.msg");
           // Nobody writes to this FIFO. An ordinary blocking open for reading would wait for a
           // writer, so the case also shows that the run ends instead of hanging.
           mkfifo((dir / "msgs/auto.msg").c_str(), 0644);
         },
     .exit_status = 75,
     .phase = Phase::kAfterBanner,
     .diagnostic = "D/msgs/auto.msg: cannot be opened while comparing it "
                   "with the framed copy: it is not a regular file (a FIFO, "
                   "a socket or a device), and only a regular file may stand "
                   "there; remove it and put the file in its place"},
    {.name = "a directory in place of auto.tmp",
     .set_up =
         [](const fs::path& dir) {
           // As with TOLP.CFG above, the file makes room for the directory of the same name.
           fs::remove(dir / "auto.tmp");
           fs::create_directory(dir / "auto.tmp");
         },
     .exit_status = 75,
     .phase = Phase::kAfterBanner,
     .diagnostic = "D/auto.tmp: cannot be opened while comparing the message "
                   "with it: it is a directory"},
    // A field beyond what a run reads at once.
    {.name = "a field of more than 32,766 bytes",
     .set_up =
         [](const fs::path& dir) {
           // The line end is not part of the count: the field alone has 32,767 bytes, the smallest
           // length that is refused.
           WriteBytes(dir / "msgs/auto.msg", kLong + "\r\n");
         },
     .exit_status = 5,
     .phase = Phase::kAfterBanner,
     .diagnostic = "D/msgs/auto.msg: cannot be read while comparing it with "
                   "the framed copy: it has a line or a field longer than "
                   "32,766 bytes, more than a run reads at once"},
    // The outcome on the status line.
    {.name = "a border name of 60 characters",
     .set_up =
         [](const fs::path& dir) {
           // 60 is one over the 59 that the status line shows. The name also has more than 8
           // characters and no file bears it, but the outcome is shown before the border is
           // opened, so the status is 5 and neither 64 nor 53.
           Configure(dir, "msgs\r\n" + std::string(60, 'b') + "\r\n");
         },
     .exit_status = 5,
     .phase = Phase::kAtOutcome,
     .diagnostic = "showing the outcome: the border name "
                   "\"bbbbbbbbbbbbbbbbbbbbbbbb...\" has 60 characters, more "
                   "than the status line shows (59 at most); give the border "
                   "file a shorter name, there and in TOLP.CFG"},
    // The border file.
    {.name = "no border file",
     .set_up = [](const fs::path& dir) { fs::remove(dir / "BORDER.TXT"); },
     .exit_status = 53,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/BORDER.TXT: not found: the second field of TOLP.CFG "
                   "names it, and a border file is looked for from the "
                   "working directory, never from the message directory; put "
                   "the file there or correct the name"},
    {.name = "a border name over 8.3",
     .set_up =
         [](const fs::path& dir) {
           // verylongname has 12 characters before its dot, where 8 are allowed.
           Configure(dir, "msgs\r\nverylongname.brd\r\n");
           // The border does exist under the long name, with good contents, so the refusal can
           // come from nothing but the name. Without this file the case could not tell a refused
           // name from a missing one.
           WriteBytes(dir / "verylongname.brd", ExampleBorder());
         },
     .exit_status = 64,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/verylongname.brd: a name the run refuses: its part "
                   "\"verylongname.brd\" has more than 8 characters before "
                   "its dot; every part of a name has at most 8 characters, "
                   "a dot and 3 more (see Names in borderwright(1)); rename "
                   "the border file, and its name in TOLP.CFG"},
    // Each rule of the names, as the name rules name it.
    {.name = "a border name holding a plus",
     .set_up =
         [](const fs::path& dir) { Configure(dir, "msgs\r\nA+B.BRD\r\n"); },
     .exit_status = 64,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/A+B.BRD: a name the run refuses: it holds the character "
                   "+, which no name may hold; every part of a name has at "
                   "most 8 characters, a dot and 3 more (see Names in "
                   "borderwright(1)); rename the border file, and its name in "
                   "TOLP.CFG"},
    {.name = "a border name with a wildcard",
     .set_up =
         [](const fs::path& dir) { Configure(dir, "msgs\r\nBORDER.*\r\n"); },
     .exit_status = 64,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/BORDER.*: a name the run refuses: its last part "
                   "\"BORDER.*\" holds a wildcard (* or ?); every part of a "
                   "name has at most 8 characters, a dot and 3 more (see Names "
                   "in borderwright(1)); rename the border file, and its name "
                   "in TOLP.CFG"},
    {.name = "a border name beginning with a dot",
     .set_up =
         [](const fs::path& dir) { Configure(dir, "msgs\r\n.border\r\n"); },
     .exit_status = 64,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/.border: a name the run refuses: its part \".border\" "
                   "begins with a dot; every part of a name has at most 8 "
                   "characters, a dot and 3 more (see Names in "
                   "borderwright(1)); rename the border file, and its name in "
                   "TOLP.CFG"},
    {.name = "a message directory climbing above the root",
     .set_up =
         [](const fs::path& dir) {
           // The ten steps have to be more than the working directory is deep: from a directory
           // three levels below the root, the fourth step already climbs above it. A temporary
           // directory ten or more levels down would make the case meet another error.
           std::string climb;
           for (int i = 0; i < 10; ++i) climb += "..\\";
           // The name is written with backslashes and the diagnostic shows it with slashes. It
           // begins at the root and holds no D, because the climb has left the working directory
           // behind.
           Configure(dir, climb + "MSGS\r\nBORDER.TXT\r\n");
         },
     .exit_status = 64,
     .phase = Phase::kAfterBanner,
     .diagnostic = "/MSGS/auto.msg: a name the run refuses: it climbs above "
                   "the root with ..; every part of a name has at most 8 "
                   "characters, a dot and 3 more (see Names in "
                   "borderwright(1))"},
    {.name = "a message directory longer than a name may be",
     .set_up =
         [](const fs::path& dir) {
           // Sixteen parts of 8 characters and a backslash make 16 * 9 = 144 characters, over the
           // limit of 128 even before auto.msg is added. Each part by itself keeps to the 8
           // characters, so the length is the one rule broken.
           std::string deep;
           for (int i = 0; i < 16; ++i) deep += "DIRECTRY\\";
           Configure(dir, deep + "\r\nBORDER.TXT\r\n");
         },
     .exit_status = 64,
     .phase = Phase::kAfterBanner,
     .diagnostic = "D/DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/"
                   "DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/"
                   "DIRECTRY/DIRECTRY/DIRECTRY/DIRECTRY/auto.msg: a name the "
                   "run refuses: it is longer than 128 characters; every part "
                   "of a name has at most 8 characters, a dot and 3 more (see "
                   "Names in borderwright(1))"},
    // A framed line that the framing may write but the copy-back cannot
    // read; a check, which keeps no framed copy, meets it the same way.
    {.name = "a framed line one byte longer than the copy-back reads",
     .set_up =
         [](const fs::path& dir) {
           // The body line of 32,763 bytes is under the 32,766 that a run reads, so the comparison
           // gets past it. The border's edges then lengthen it beyond that limit in auto.tmp,
           // which is why the diagnostic names auto.tmp and the copying back and not the message
           // file.
           WriteBytes(dir / "msgs/auto.msg",
                      Lines({"Alice", std::string(32763, 'x')}));
         },
     .exit_status = 5,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/auto.tmp: cannot be read while copying it back over the "
                   "message file: it has a line or a field longer than 32,766 "
                   "bytes, more than a run reads at once"},
    {.name = "a border name in a missing directory",
     .set_up =
         [](const fs::path& dir) {
           // BORDER.TXT stands in the working directory, but borders does not exist. The missing
           // part is a directory on the way, so the status is 76 and not 53, and the diagnostic
           // stops at D/borders.
           Configure(dir, "msgs\r\nborders\\BORDER.TXT\r\n");
         },
     .exit_status = 76,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/borders: not found: it is on the way to the file that "
                   "the second field of TOLP.CFG names; correct the name, or "
                   "make the directory"},
    {.name = "an empty border name",
     .set_up = [](const fs::path& dir) { Configure(dir, "msgs\r\n\r\n"); },
     .exit_status = 52,
     .phase = Phase::kAtFraming,
     .diagnostic = "framing the message: the border name is empty: TOLP.CFG "
                   "has nothing in its second field; put a border file's "
                   "name there"},
    {.name = "a border on another drive",
     .set_up =
         [](const fs::path& dir) {
           // The diagnostic quotes this name as TOLP.CFG has it. Its D is the drive and stays as
           // it is, since Filled replaces a D that a slash follows, and here a colon does.
           Configure(dir, "msgs\r\nD:\\BORDER.TXT\r\n");
         },
     .exit_status = 68,
     .phase = Phase::kAtFraming,
     .diagnostic = "\"D:\\BORDER.TXT\": names a drive or a device this host "
                   "does not have (only C:, KYBD:, SCRN: and CONS:); name a "
                   "file instead"},
    {.name = "a border that is a port",
     .set_up = [](const fs::path& dir) { Configure(dir, "msgs\r\nCOM1:\r\n"); },
     .exit_status = 68,
     .phase = Phase::kAtFraming,
     .diagnostic = "\"COM1:\": names a drive or a device this host does not "
                   "have (only C:, KYBD:, SCRN: and CONS:); name a file "
                   "instead"},
    {.name = "a border that is the screen",
     .set_up = [](const fs::path& dir) { Configure(dir, "msgs\r\nSCRN:\r\n"); },
     .exit_status = 54,
     .phase = Phase::kAtFraming,
     .diagnostic = "\"SCRN:\": names a device that cannot be read (SCRN: and "
                   "CONS: only write); name a file instead"},
    {.name = "a border with line feeds alone",
     .set_up =
         [](const fs::path& dir) {
           // Apart from its line ends this is a complete border: one line of top, the edges, one
           // line of bottom, as 1,1 asks. The advice in the diagnostic names the file a second
           // time, so D/ has to be filled in at both places.
           WriteBytes(dir / "BORDER.TXT", "1,1\n+--+\n|,|\n+--+\n");
         },
     .exit_status = 62,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/BORDER.TXT: ends before its last block: it has line "
                   "feeds without carriage returns; convert it with sed -i "
                   "'s/\\r*$/\\r/' D/BORDER.TXT"},
    {.name = "a border with fewer lines than its counts",
     .set_up =
         [](const fs::path& dir) {
           // The counts ask for two top lines and one bottom line, with the edges between them,
           // but the file ends after its first top line.
           WriteBytes(dir / "BORDER.TXT", Lines({"2,1", "T1"}));
         },
     .exit_status = 62,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/BORDER.TXT: ends before its last block: it has fewer "
                   "lines than its counts ask for, or no edges line after its "
                   "top block (see BORDER FILES in borderwright(1))"},
    {.name = "a count whose type mark it does not fit",
     .set_up =
         [](const fs::path& dir) {
           // The border has all the lines its counts ask for, so the status 13 comes from 40000%
           // in the counts line and not from an early end, which would give 62.
           WriteBytes(dir / "BORDER.TXT", Lines({"40000%,1", "T", "|,|", "B"}));
         },
     .exit_status = 13,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/BORDER.TXT: its counts line has a type mark (% or &) "
                   "that its number does not fit; write the counts as plain "
                   "numbers, such as 2,2"},
    {.name = "a count too large",
     .set_up =
         [](const fs::path& dir) {
           // No type mark this time: the number itself is too large, which has a status and words
           // of its own, 6 instead of 13.
           WriteBytes(dir / "BORDER.TXT", Lines({"1E50,1", "T", "|,|", "B"}));
         },
     .exit_status = 6,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/BORDER.TXT: a count in its counts line is too large; "
                   "write the counts as plain numbers, such as 2,2"},
    {.name = "a framed line beyond the longest text",
     .set_up =
         [](const fs::path& dir) {
           // The edges line has 16,370 + 1 + 16,370 = 32,741 bytes and can still be read. Around a
           // body padded to 40 characters the two edges give 32,740 + 40 = 32,780 bytes, over the
           // 32,767 that a framed line may have.
           const std::string edge(16370, '|');
           // With 0,0 there is no top or bottom block, so nothing but the edges and the body can
           // be too long.
           WriteBytes(dir / "BORDER.TXT", Lines({"0,0", edge + "," + edge}));
         },
     .exit_status = 5,
     .phase = Phase::kAtFraming,
     .diagnostic = "framing the message: a framed line would be longer than "
                   "32,767 bytes: a body line and the border's edges together "
                   "are too long; shorten them"},
    // Writing.
    // The first run of a user who may not write the working directory.
    // Its owner may not write it either: running as another user would not
    // help, making it writable would.
    {.name = "a read-only working directory of the user the run runs as",
     .set_up =
         [](const fs::path& dir) {
           // The wording under test is the one for a directory that the run's own user owns. When
           // the tests run as root, the run is made as nobody, so the directory is given to nobody
           // first; otherwise the tests' user owns it already.
           if (geteuid() == 0) {
             // The -1 leaves the group as it is. A failed assertion returns from this function
             // alone, so the test goes on and reports its later mismatches as well.
             ASSERT_EQ(chown(dir.c_str(), NobodyUid(), -1), 0);
           }
           // Just the write bits are taken away. Reading and entering stay possible, so that the
           // one thing refused is making the lock file, which is not there yet.
           fs::permissions(dir,
                           fs::perms::owner_write | fs::perms::group_write |
                               fs::perms::others_write,
                           fs::perm_options::remove);
         },
     .exit_status = 75,
     .phase = Phase::kBeforeBanner,
     .diagnostic = "D/: its lock file .borderwright.lock cannot be made: the "
                   "directory is read-only, even to its owner, user U, whom "
                   "the run runs as; make it writable (chmod u+w), or name "
                   "another working directory (-C DIR)",
     .as_nobody = true,
     .no_lock_file = true},
    {.name = "a working directory where the lock file cannot be made",
     .set_up =
         [](const fs::path& dir) {
           // The same bits as in the case before, but the directory stays root's while the run is
           // nobody's. The advice therefore changes from making it writable to running as its
           // owner.
           fs::permissions(dir,
                           fs::perms::owner_write | fs::perms::group_write |
                               fs::perms::others_write,
                           fs::perm_options::remove);
         },
     .exit_status = 75,
     .phase = Phase::kBeforeBanner,
     .diagnostic = "D/: its lock file .borderwright.lock cannot be made or "
                   "opened: permission denied to user U, whom the run runs "
                   "as; run as the working directory's owner, or let that "
                   "user write the directory",
     .as_nobody = true,
     .no_lock_file = true,
     .needs_root = true},
    {.name = "a working directory that refuses new files",
     .set_up =
         [](const fs::path& dir) {
           // Unlike the two cases before, the lock file is already there, so the run gets its lock
           // in a directory it cannot write. It goes on to the framing and is refused where it
           // makes the new auto.tmp beside the old one.
           fs::permissions(dir,
                           fs::perms::owner_write | fs::perms::group_write |
                               fs::perms::others_write,
                           fs::perm_options::remove);
         },
     .exit_status = 75,
     .phase = Phase::kAtFraming,
     .diagnostic = "D/auto.tmp: cannot be written while writing the new "
                   "framed copy: permission denied to user U, whom the run "
                   "runs as; a new file is made beside the old one and "
                   "renamed over it, so that user must be able to write the "
                   "file and the directory it stands in",
     .as_nobody = true},
};

// `text` with "D" for `dir` and "U" for the user id the run has.
std::string Filled(std::string text, const std::string& dir, uid_t user) {
  // "D/:" names the working directory itself.
  if (text.starts_with("D/:")) text.replace(0, 2, dir);
  // Goes through all the places, since a diagnostic may name two files or one file twice. A case
  // must not use a name ending in a capital D before a slash: that D would be taken for the mark.
  for (std::size_t at = 0; (at = text.find("D/", at)) != std::string::npos;) {
    // One character is replaced, so the slash stays and joins the directory to the name after it.
    text.replace(at, 1, dir);
    // Steps over the directory just put in. If its own path held D/, as /tmp/BAD/x does, a search
    // from the old place would find it again and put the directory in without end.
    at += dir.size();
  }
  // The comma belongs to the mark, so that other words about a user in the same diagnostic, such
  // as "that user", are left alone. It is put back after the name.
  const std::string user_mark = "user U,";
  if (const std::size_t at = text.find(user_mark); at != std::string::npos)
    text.replace(at, user_mark.size(), "user " + UserWords(user) + ",");
  return text;
}

// What a redirected run prints before its report, from a run that ends
// normally: the banner and the empty status line.
std::string BannerOutput() {
  // The message is given the text of the old framed copy, so the run finds the two alike and stops
  // after its outcome, with no warning and no framing.
  MessageSetup setup(kOldFramedCopy);
  const ProgramResult unchanged = setup.Run();
  // If the run had taken another path, the text cut out below would be no banner, and the cases
  // compared with it would fail for a reason hard to see.
  EXPECT_NE(unchanged.output.find("has NOT Changed."), std::string::npos);
  // Cuts off the last CR LF and what follows it. This is why the patterns for the later phases
  // begin with a CR LF of their own.
  return unchanged.output.substr(0, unchanged.output.rfind("\r\n"));
}

// Each case gets a fresh directory, which its set-up breaks. A check and then a run are started
// there as the same user. The run's output is split at the report: the part before it is held
// against the phase, the report against the error's text, and the check against the run.
TEST(DiagnosticTest, EveryFailureOfTheRunsFilesNamesTheFileAndTheCause) {
  // Taken once from a real run, since the banner is the same for all the cases; the test then
  // holds no copy of its text.
  const std::string banner = BannerOutput();
  // The one group catches the error's text, which is compared with MessageText. The address is
  // matched by its form alone, four hex digits on each side of a colon, so that code may move
  // without breaking the test.
  const std::regex report_line(
      "\r\n([^\r\n]*) in module TOLP     at address [0-9A-F]{4}:[0-9A-F]{4}"
      "\r\n");
  for (const DiagnosticCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Goes on to the next case instead of using GTEST_SKIP, which would leave the test and drop
    // the cases after this one.
    if (c.needs_root && geteuid() != 0) {
      std::cout << "skipped (needs root, for a directory of another user than "
                   "the run's): "
                << c.name << "\n";
      continue;
    }
    // Made anew for each case, because the set-up breaks it and the run may change it further.
    MessageSetup setup;
    // Mode 0755: nobody has to be able to enter and read a directory that the tests' user owns.
    // Others get no write bit, and the set-ups for the refused writing take the owner's away too.
    fs::permissions(setup.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec |
                                      fs::perms::others_read |
                                      fs::perms::others_exec);
    // When the tests run as root this is nobody, for the cases that ask for it. Otherwise it is
    // empty, and the run has the tests' own user, whom the missing permissions stop just as well.
    const std::optional<UserIds> user =
        c.as_nobody ? NobodyWhenRoot() : std::nullopt;
    // The lock file a run of that user made before, in a directory it may
    // not write now.
    if (c.as_nobody && !c.no_lock_file) {
      const fs::path lock = setup.path() / ".borderwright.lock";
      WriteBytes(lock, "");
      // A lock file that belongs to another user is refused, so one left as root's would end the
      // run at the lock and hide the failure the case is about.
      if (user) {
        ASSERT_EQ(chown(lock.c_str(), user->uid, user->gid), 0);
      }
      // Mode 0600, readable and writable by its owner alone, as a run leaves its lock file.
      fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Comes after the lock file is made, since a set-up may take away the right to make files in
    // the directory, from the tests as well when they are not root.
    c.set_up(setup.path());
    // A check first, which touches nothing and must fail as the run does.
    const TreeSnapshot before_check = SnapshotOf(setup.path());
    // The check goes first because it must leave the directory as it is. After a run it might meet
    // files the run had changed, and the two could no longer be compared.
    const ProcessResult check =
        RunProcess({.argv = {BORDERWRIGHT_BINARY, "--check"},
                    .directory = setup.path(),
                    .user = user});
    EXPECT_TRUE(SnapshotOf(setup.path()) == before_check)
        << "the check touched a file";
    const ProcessResult result = RunProcess({.argv = {BORDERWRIGHT_BINARY},
                                             .directory = setup.path(),
                                             .user = user});
    // The diagnostic shows the resolved path, which differs from setup.path() where the temporary
    // directory is reached through a link.
    const std::string dir = fs::canonical(setup.path()).string();
    EXPECT_EQ(result.exit_code, c.exit_status);
    // Compares the whole of the standard error, so a second line or a stray warning fails too. The
    // user filled in is the one the run really had: nobody's id, or the tests' own.
    EXPECT_EQ(result.error_output,
              "borderwright: " +
                  Filled(c.diagnostic, dir, user ? user->uid : geteuid()) +
                  "\n");

    // The standard output is what it always was: what the run printed up to
    // the failure, then the report of that error, and nothing more.
    std::smatch match;
    // The report starts and ends with CR LF. The last one begins at size - 2, so searching back
    // from size - 3 passes over it: in "A\r\nB\r\n", of 6 characters, the search starts at 3 and
    // finds the one at 1. On an empty output the subtraction wraps round, and the search finds
    // nothing.
    const std::size_t report_at =
        result.output.rfind("\r\n", result.output.size() - 3);
    // Has to stop the test here, since substr throws when it is given npos.
    ASSERT_NE(report_at, std::string::npos) << result.output;
    const std::string report = result.output.substr(report_at);
    ASSERT_TRUE(std::regex_match(report, match, report_line)) << report;
    // The error's number is the exit status, so the text printed and the status returned must
    // belong to the same error.
    EXPECT_EQ(match[1].str(), MessageText(c.exit_status));
    // The check ends the same way: status, diagnostic, and the report with
    // the same failure address as its last line.
    EXPECT_EQ(check.exit_code, result.exit_code);
    EXPECT_EQ(check.error_output, result.error_output);
    // The check ends its lines with a line feed alone. Leaving out 2 characters at the front and 2
    // at the back, 4 in all, takes both CR LFs off the report, and one line feed is added again.
    // The address is part of what is compared, so the check must fail at the same place in the
    // code.
    EXPECT_TRUE(
        check.output.ends_with(report.substr(2, report.size() - 4) + "\n"))
        << check.output;
    const std::string before = result.output.substr(0, report_at);
    if (c.phase == Phase::kBeforeBanner) {
      EXPECT_EQ(before, "");
    } else {
      // An assertion that ends the test, because the next line cuts the banner off by its length
      // and substr throws if the output is shorter than that.
      ASSERT_TRUE(before.starts_with(banner)) << before.substr(0, 200);
      const std::string after_banner = before.substr(banner.size());
      // After the comparison nothing may follow the banner. At the outcome a CR LF and the blanks
      // that clear the status line may. At the framing the border line follows these, with or
      // without a CR LF before it.
      const std::regex expected_tail(
          c.phase == Phase::kAfterBanner ? ""
          : c.phase == Phase::kAtOutcome
              ? "\r\n *"
              : "\r\n *(\r\n)?Using .* border file\\.");
      // regex_match asks for the whole text, so anything more that a run printed before its report
      // fails the case.
      EXPECT_TRUE(std::regex_match(after_banner, expected_tail))
          << "\"" << after_banner << "\"";
    }
  }
}

// A working directory on a file system mounted read-only: the fix is to make
// it writable or to run elsewhere, the same for a run and a check.
TEST(DiagnosticTest, AReadOnlyFileSystemNamesTheFix) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: a file system is mounted read-only";
  MessageSetup setup;
  // The file system is mounted on a directory within the temporary one, so that making it
  // read-only touches nothing else.
  const fs::path mounted = setup.path() / "site";
  fs::create_directory(mounted);
  // Even root may be refused a mount, in a container for one. The test then says so and is skipped
  // instead of failing.
  if (RunProcess({.argv = {"mount", "-t", "tmpfs", "tmpfs", mounted.string()}})
          .exit_code != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  // The set-up has to be copied while the file system can still be written; it is made read-only
  // after that.
  for (const char* name : {"TOLP.CFG", "auto.tmp", "BORDER.TXT"})
    fs::copy_file(setup.path() / name, mounted / name);
  // Without options, copy takes a directory with the files directly in it but not its
  // subdirectories, which is enough for msgs/auto.msg.
  fs::copy(setup.path() / "msgs", mounted / "msgs");
  // Asserted, since on a writable file system the run below would simply succeed. A read-only
  // mount stops root too, which permissions would not.
  ASSERT_EQ(
      RunProcess({.argv = {"mount", "-o", "remount,ro", mounted.string()}})
          .exit_code,
      0);
  const std::string expected =
      "borderwright: " + fs::canonical(mounted).string() +
      ": its lock cannot be taken: the file system is mounted read-only; make "
      "it writable, or name another working directory (-C DIR)\n";
  // The run first and then the check. Neither can change anything here, so the order does not
  // matter, and the same text is expected of both.
  for (const bool check : {false, true}) {
    std::vector<std::string> argv = {BORDERWRIGHT_BINARY};
    if (check) argv.push_back("--check");
    const ProcessResult result =
        RunProcess({.argv = argv, .directory = mounted});
    EXPECT_EQ(result.exit_code, error::kPermissionDenied) << check;
    EXPECT_EQ(result.error_output, expected) << check;
  }
  // A mounted file system would keep the temporary directory from being removed. The loop above
  // uses EXPECT, so a failed comparison there still comes to this line.
  EXPECT_EQ(RunProcess({.argv = {"umount", mounted.string()}}).exit_code, 0);
}

// A normal run writes nothing on the standard error but its warnings: a
// clean changed run none, an unchanged run whose comparison compared
// fields none, so that a service's second run, which finds the first run's
// write-back, never repeats them; its standard output is what it was.
TEST(DiagnosticTest, NothingOnTheStandardErrorAfterANormalRunButItsWarnings) {
  // Differs from the old framed copy, so the run frames it, and its lines are short enough to draw
  // no warning.
  MessageSetup clean(Lines({"Alice", "Hello everybody"}));
  const ProgramResult changed = clean.Run();
  EXPECT_EQ(changed.exit_code, 0);
  EXPECT_NE(changed.output.find("Using BORDER.TXT border file."),
            std::string::npos);
  EXPECT_EQ(changed.error_output, "");
  // The first run wrote the framed text to the message file and to auto.tmp, so this one finds the
  // two alike.
  const ProgramResult unchanged = clean.Run();
  EXPECT_EQ(unchanged.exit_code, 0);
  EXPECT_NE(unchanged.output.find("has NOT Changed."), std::string::npos);
  EXPECT_EQ(unchanged.error_output, "");

  // The worked example's last line has 41 characters.
  MessageSetup example;
  const ProgramResult framed = example.Run();
  EXPECT_EQ(framed.exit_code, 0);
  // A warning must not show on the standard output: the run with one prints there exactly what the
  // run without one did.
  EXPECT_EQ(framed.output, changed.output);
  EXPECT_EQ(framed.error_output, ExampleWarning(example.message_path()));
  EXPECT_EQ(example.message(), ExampleFramed());
  // The line that drew the warning is still in the message, now framed. The run finds no change
  // and so says nothing about it again.
  const ProgramResult again = example.Run();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.output, unchanged.output);
  EXPECT_EQ(again.error_output, "");
}

TEST(DiagnosticTest, ALinkOnTheWayShowsWhereItLeads) {
  MessageSetup setup;
  // Resolved at the start, so that the one link in the expected paths is the one made below.
  const fs::path dir = fs::canonical(setup.path());
  fs::rename(dir / "msgs", dir / "real-msgs");
  fs::create_directory(dir / "real-msgs/sub");
  // The old name now leads to the renamed directory, so TOLP.CFG stays right and the name is
  // followed through the link.
  fs::create_symlink(dir / "real-msgs", dir / "msgs");
  // Moves the message out of the way and leaves the directory in place. The link still leads
  // somewhere, so what is missing is auto.msg, with status 53, and the diagnostic can show both
  // the name asked for and where it leads.
  fs::rename(dir / "real-msgs/auto.msg", dir / "real-msgs/sub/auto.msg");
  const ProgramResult result = setup.Run();
  EXPECT_EQ(result.exit_code, 53);
  EXPECT_TRUE(result.error_output.starts_with(
      "borderwright: " + (dir / "msgs/auto.msg").string() + " (-> " +
      (dir / "real-msgs/auto.msg").string() + "): not found: "))
      << result.error_output;
}

TEST(DiagnosticTest, BytesThatAreNoTextAreWrittenAsHex) {
  ScopedTempDir outer;
  // A working directory whose name holds an escape, a carriage return and
  // a byte that is not UTF-8; the UTF-8 letter stays as it is.
  const fs::path dir =
      fs::canonical(outer.path()) / "bbs\x1b[2J\r\xff-\xc3\xa9";
  fs::create_directory(dir);
  // The directory is empty, so the run fails at the first file it needs, TOLP.CFG, and has to
  // print the directory's name in doing so.
  const ProgramResult result = RunBorderwright(dir);
  EXPECT_EQ(result.exit_code, 53);
  // The escape, the carriage return and the byte FF become a backslash, an x and two capital hex
  // digits. The two bytes C3 A9 are one valid UTF-8 letter and stay.
  const std::string shown =
      fs::canonical(outer.path()).string() + "/bbs\\x1B[2J\\x0D\\xFF-\xc3\xa9";
  EXPECT_TRUE(result.error_output.starts_with("borderwright: " + shown +
                                              "/TOLP.CFG: not found: "))
      << result.error_output;
  // A carriage return that got through would send a terminal back to the start of the line and let
  // the rest overwrite the path.
  EXPECT_EQ(result.error_output.find('\r'), std::string::npos);
  // One line feed, the one that ends the line, so that a reader of the log gets one line for one
  // error.
  EXPECT_EQ(
      std::count(result.error_output.begin(), result.error_output.end(), '\n'),
      1);
}

// Bytes are judged by the sequence they form and not one by one: E2 95 94 is a whole character and
// stays, while E2 95 alone is the same character cut short and comes out as \xE2\x95.
TEST(EscapedForLineTest, ControlsAndBytesOutsideUtf8) {
  struct Case {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"tab\there", "tab\\x09here"},
      {"line\r\nend", "line\\x0D\\x0Aend"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9 \xe2\x95\x94", "caf\xc3\xa9 \xe2\x95\x94"},
      // Code page 437's box drawing, which is no UTF-8.
      {"\xda\xc4\xc4", "\\xDA\\xC4\\xC4"},
      // A control of UTF-8's own (U+009B, which some terminals obey).
      {"\xc2\x9b", "\\xC2\\x9B"},
      // Overlong, surrogate, cut short.
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xe2\x95", "\\xE2\\x95"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapedForLine(c.bytes), c.shown) << c.shown;
  }
}

// Errors that no run of the program meets here, told from the progress and
// the context a run would give them.
TEST(DiagnosticLineTest, TheHostsRefusalsEachHaveTheirOwnWords) {
  // The host's own refusals, which carry no errno of the system. A new one belongs in this list,
  // or two refusals could come to share their words unnoticed.
  const int refusals[] = {
      host::kForeignLink,           host::kNotRegularFile,
      host::kSeveralNames,          host::kForeignSpecialFile,
      host::kUntrustedInstructions, host::kForeignLockFile,
      host::kChangedMeanwhile,      host::kNothingWritten,
  };
  RunRecord progress;
  progress.step = RunStep::ReadingTheMessageDirectory;
  // The error below carries a path, an action and a refusal, but not what the file is for. That
  // comes from this record, and the 1 and the false given here are given again in the error's
  // context.
  progress.Opening(FileRole::Configuration, "TOLP.CFG", 1, false, {}, 0);
  std::set<std::string> wordings;
  for (int refusal : refusals) {
    const RunError error(75, std::source_location::current(),
                         KeepFileContext(1, false, FileAction::Opening,
                                         "/srv/bbs/TOLP.CFG", refusal));
    const std::string line = DiagnosticLine(error, progress);
    EXPECT_TRUE(
        line.starts_with("borderwright: /srv/bbs/TOLP.CFG: cannot be "
                         "opened while reading the configuration: "))
        << line;
    // insert reports false for a line that is already in the set, so two refusals told in the same
    // words fail here.
    EXPECT_TRUE(wordings.insert(line).second) << line;
  }
  // A run as root refusing instructions says how to run otherwise.
  const RunError untrusted(
      75, std::source_location::current(),
      KeepFileContext(1, false, FileAction::Opening, "/srv/bbs/TOLP.CFG",
                      host::kUntrustedInstructions));
  // Looks for the advice anywhere in the line, since the words before it are covered by the loop
  // above.
  EXPECT_NE(DiagnosticLine(untrusted, progress)
                .find("run as the message system's user (User= in the "
                      "service)"),
            std::string::npos);
  // The message written meanwhile, at the write-back's close.
  progress.step = RunStep::Ending;
  // The number 1 now stands for the message file, opened for writing, and the context below says
  // the same with its true. The recorded name is in capitals with a backslash, but the line shows
  // the path from the error's context.
  progress.Opening(FileRole::MessageFile, "MSGS\\AUTO.MSG", 1, true, {}, 0);
  // The action is Replacing and not Opening, which turns the line from "cannot be opened" to "not
  // replaced".
  const RunError newer(
      70, std::source_location::current(),
      KeepFileContext(1, true, FileAction::Replacing, "/srv/bbs/msgs/auto.msg",
                      host::kChangedMeanwhile));
  EXPECT_EQ(DiagnosticLine(newer, progress),
            "borderwright: /srv/bbs/msgs/auto.msg: not replaced: the message "
            "system put a newer message in its place while the run framed "
            "this one; the newer message stays, and the next run frames it");
}

}  // namespace
}  // namespace borderwright::testing
