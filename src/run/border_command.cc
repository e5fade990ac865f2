/*
 * Turns the helper's command line into one action: make a border file from a drawing, print one as
 * a drawing, or print the glyphs, usage or version. Making runs from the drawing's bytes through
 * MakeBorder and BorderFileLines to a replacement file on channel 1; drawing back runs from that
 * channel through ReadBorder to DrawingOf. Both change the process's working directory when the
 * border file's name has a slash, so another relative name must be used before that. A RunError
 * thrown while the channel is in use is caught here and told on the standard error with status
 * kHelperRefused.
 */
#include "run/border_command.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/file.h"
#include "host/name_walk.h"
#include "host/named_file.h"
#include "host/terminal.h"
#include "run/border_drawing.h"
#include "run/command_line.h"
#include "run/diagnostic.h"
#include "run/helper_output.h"
#include "run/run_sequence.h"
#include "textfile/channel_table.h"

namespace borderwright {

namespace {

constexpr std::string_view kBorderProgram = "borderwright-border";
// The one channel a helper opens.
constexpr int kBorderChannel = 1;
// More than any drawing of a border: what is longer is no drawing.
constexpr std::size_t kLongestDrawing = 1 << 20;

// Reads the whole of the file an operator named, or of the standard input
// for "-". Returns 0 or errno; EFBIG for more than `limit` bytes.
int ReadNamedFile(const std::string& name, std::size_t limit,
                  std::string& bytes) {
  int fd = host::kStandardInput;
  if (name != "-") {
    if (int result = host::OpenNamedFile(name, fd)) return result;
  }
  int result = 0;
  char block[65536];
  for (;;) {
    std::size_t got = 0;
    result = host::ReadBlock(fd, block, sizeof block, got);
    if (result != 0 || got == 0) break;
    bytes.append(block, got);
    // The check follows the append, so a drawing of exactly `limit` bytes passes, and `bytes` can
    // run over by one block at most before the read stops. After an error it holds what was read
    // so far; look at the result first.
    if (bytes.size() > limit) {
      result = EFBIG;
      break;
    }
  }
  if (fd != host::kStandardInput) host::Close(fd);
  return result;
}

// The diagnostic of a failed open, read or write, as the program words it,
// under this helper's name.
std::string DiagnosticOf(const RunError& error, RunRecord& record,
                         RunStep step) {
  // DiagnosticLine sees the step through the record, so it must be set first; the caller's record
  // keeps it.
  record.step = step;
  std::string line = DiagnosticLine(error, record);
  // The callers hand the line to WriteHelperError together with kBorderProgram, so the main
  // program's name must go or the line would carry two.
  constexpr std::string_view kProgramPrefix = "borderwright: ";
  if (line.starts_with(kProgramPrefix)) line.erase(0, kProgramPrefix.size());
  // A helper has no steps of a run to tell.
  constexpr std::string_view kStep = " while starting:";  // no role told
  // The words go but the colon stays, so that "x while starting: y" becomes "x: y". A line without
  // them passes unchanged.
  if (const std::size_t at = line.find(kStep); at != std::string::npos) {
    line.replace(at, kStep.size(), ":");
  }
  return line;
}

// Makes the directory of `name` the working directory and gives its last
// part, so that the run's name rules judge the name as a run in that
// directory is given it.
std::optional<std::string> EnterDirectoryOf(const std::string& name,
                                            std::string& last) {
  // For out/x.brd this gives the directory out and the last part x.brd; a bare x.brd is its own
  // last part and leaves the working directory alone.
  const std::size_t slash = name.rfind('/');
  last = slash == std::string::npos ? name : name.substr(slash + 1);
  // An empty name has an empty last part too, so it must be tested first or it would be told as a
  // directory.
  if (name.empty()) return "an empty name: name a border file, such as x.brd";
  if (last.empty()) {
    return name + ": names a directory; name a border file, such as " + name +
           "x.brd";
  }
  if (slash == std::string::npos) return std::nullopt;
  // For /x.brd the part before the slash is empty, so the root is named outright.
  const std::string directory = slash == 0 ? "/" : name.substr(0, slash);
  host::WalkTrace trace;
  // The change lasts after this returns: a relative name used later starts from the new directory.
  if (int result = host::EnterDirectory(directory, trace)) {
    return directory + ": cannot be entered: " + HostCauseWords(result, false);
  }
  return std::nullopt;
}

// Writes `lines` as the border file `name`, replaced whole or not at all.
int WriteBorderFile(const std::string& name, const std::vector<Text>& lines) {
  std::string last;
  if (auto refusal = EnterDirectoryOf(name, last)) {
    WriteHelperError(kBorderProgram, *refusal);
    return kHelperRefused;
  }
  RunRecord record;
  try {
    OpenRunReplacement(record, FileRole::BorderFile, Text(last), kBorderChannel,
                       std::nullopt, Trust::AnyUser);
    for (const Text& line : lines) WriteLine(kBorderChannel, line);
    // The close stays inside the try, so that a RunError it throws also ends in the refusal below
    // and not in status 0.
    CloseChannel(kBorderChannel);
  } catch (const RunError& error) {
    CloseAllAfterRunError();
    WriteHelperError(kBorderProgram,
                     DiagnosticOf(error, record, RunStep::Starting));
    return kHelperRefused;
  }
  return 0;
}

int MakeBorderFile(const std::string& drawing_name, const std::string& name) {
  const std::string shown =
      drawing_name == "-" ? "the standard input" : drawing_name;
  std::string drawing;
  // The drawing is read before WriteBorderFile changes the working directory, so a relative
  // drawing name is looked up where the operator stands, even when the border goes to another
  // directory.
  if (int result = ReadNamedFile(drawing_name, kLongestDrawing, drawing)) {
    WriteHelperError(
        kBorderProgram,
        shown + ": cannot be read: " +
            (result == EFBIG ? "it is longer than a drawing of a border"
                             : HostCauseWords(result, false)));
    return kHelperRefused;
  }
  const MadeBorder made = MakeBorder(drawing);
  // Nothing has been opened for writing yet, so a refused drawing leaves an existing border file
  // as it was.
  if (made.refusal) {
    WriteHelperError(kBorderProgram, shown + ": " + *made.refusal + "; " +
                                         name + " is not written");
    return kHelperRefused;
  }
  // What a border file that was not written would do matters no more.
  const int status = WriteBorderFile(name, BorderFileLines(made.border));
  if (status != 0) return status;
  for (const std::string& warning : made.warnings) {
    WriteHelperError(kBorderProgram, "warning: " + shown + ": " + warning);
  }
  return 0;
}

int DrawBorderFile(const std::string& name) {
  std::string last;
  if (auto refusal = EnterDirectoryOf(name, last)) {
    WriteHelperError(kBorderProgram, *refusal);
    return kHelperRefused;
  }
  BorderLines border;
  bool more_lines = false;
  RunRecord record;
  try {
    // Opens the last part, since its directory has been entered by now; the warning below still
    // shows the name as typed.
    OpenRunFile(record, FileRole::BorderFile, Text(last), kBorderChannel,
                OpenMode::Input, FileRules{});
    // The whole border is read before a byte is printed, so a file that fails halfway leaves no
    // partial drawing on the standard output.
    border = ReadBorder(kBorderChannel, more_lines);
    CloseChannel(kBorderChannel);
  } catch (const RunError& error) {
    CloseAllAfterRunError();
    // A border file that ends too soon is told as a framing tells it: why
    // it ended. Anything else the run would say of the name a configuration
    // gave it, which this one was not.
    const bool short_file = error.number() == error::kInputPastEndOfFile;
    WriteHelperError(
        kBorderProgram,
        DiagnosticOf(error, record,
                     short_file ? RunStep::Framing : RunStep::Starting));
    return kHelperRefused;
  }
  if (more_lines) {
    WriteHelperError(
        kBorderProgram,
        "warning: " + name +
            ": has lines after its bottom block, which no run reads; "
            "they are left out of the drawing");
  }
  host::WriteAll(host::kStandardOutput, DrawingOf(border));
  return 0;
}

}  // namespace

const std::string_view kBorderUsage =
    "Usage: borderwright-border DRAWING NAME.brd\n"
    "       borderwright-border --draw NAME.brd\n"
    "       borderwright-border --glyphs | --help | --version\n"
    "\n"
    "Makes the border file NAME.brd from DRAWING, a border drawn in UTF-8 in\n"
    "any editor (- for the standard input): the frame as it stands around a\n"
    "message, with one message line that holds {message} where the message\n"
    "starts. One blank stands between the left edge and {message}; the\n"
    "message fills 40 columns from there, and the right edge runs from the\n"
    "41st to the end of the line:\n"
    "\n"
    "  ╔═════════════════════════════════════════╗\n"
    "  ║ {message}                               ║\n"
    "  ╚═════════════════════════════════════════╝\n"
    "\n"
    "Every character becomes the code page 437 byte that the console shows\n"
    "it with; the counts and the edges are worked out, and NAME.brd (a name\n"
    "a run takes: at most 8 characters, a dot and 3 more) is replaced whole,\n"
    "with CR LF line ends. A byte-order mark is passed over and a no-break\n"
    "space is a blank; a tab, or a character code page 437 lacks, is refused\n"
    "with its line and column.\n"
    "\n"
    "  --draw NAME.brd  print a border file as a drawing that makes it again,\n"
    "                   as a run reads it: a byte 0 is dropped, and byte 255\n"
    "                   shows as a blank (as on the console) and comes back\n"
    "                   as byte 32\n"
    "  --glyphs         print the 256 characters of code page 437\n"
    "  -h, --help       print this usage\n"
    "  -V, --version    print the version\n"
    "\n"
    "Exit status: 0 when done (a warning on the standard error says where\n"
    "the frame does not line up, or holds a byte a terminal acts on); 1 when\n"
    "a file was refused or could not be read or written, with one line on\n"
    "the standard error that names it, the cause and the fix; 2 for wrong\n"
    "arguments. -- ends the options.\n"
    "The manual: man borderwright-border\n";

// Collects the flags and operands first and acts afterwards, so their order does not matter:
// --draw x.brd and x.brd --draw do the same. An unknown option returns at once, even after --help.
// Otherwise --help wins over --version, and both win over whatever else was given.
int RunBorderCommand(int argc, const char* const* argv) {
  bool help = false, version = false, draw = false, glyphs = false;
  bool options_ended = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!options_ended && argument == "--") {
      // The first -- is swallowed; a second one is an operand, as is a later name that starts with
      // a dash.
      options_ended = true;
    } else if (options_ended || !IsOptionArgument(argument)) {
      operands.emplace_back(argument);
    } else if (argument == "-h" || argument == "--help") {
      help = true;
    } else if (argument == "-V" || argument == "--version") {
      version = true;
    } else if (argument == "--draw") {
      draw = true;
    } else if (argument == "--glyphs") {
      glyphs = true;
    } else {
      return HelperUsageError(kBorderProgram, kBorderUsage,
                              "unknown option " + std::string(argument));
    }
  }
  if (help) {
    host::WriteAll(host::kStandardOutput, kBorderUsage);
    return 0;
  }
  if (version) {
    host::WriteAll(host::kStandardOutput,
                   "borderwright-border " BORDERWRIGHT_VERSION "\n");
    return 0;
  }
  if (glyphs && !draw && operands.empty()) {
    host::WriteAll(host::kStandardOutput, GlyphChart());
    return 0;
  }
  if (draw && !glyphs && operands.size() == 1) {
    return DrawBorderFile(operands[0]);
  }
  if (!draw && !glyphs && operands.size() == 2) {
    return MakeBorderFile(operands[0], operands[1]);
  }
  // Reached by what fits no form, such as --draw with --glyphs, one operand without a flag, or
  // three operands.
  return HelperUsageError(kBorderProgram, kBorderUsage, "");
}

}  // namespace borderwright
