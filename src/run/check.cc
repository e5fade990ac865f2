#include "run/check.h"

#include <cerrno>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "console/console_flags.h"
#include "console/glyphs.h"
#include "console/text_console.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/file_facts.h"
#include "host/terminal.h"
#include "run/diagnostic.h"
#include "run/doubts.h"
#include "run/report.h"
#include "run/run_files.h"
#include "run/run_sequence.h"
#include "textfile/channel_table.h"

namespace borderwright {

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The doubts about one file of the run, each a warning line.
class Doubts {
 public:
  explicit Doubts(std::vector<std::string>& lines) : lines_(lines) {}

  // Reads the file at `path` for the doubts after it; false when it cannot
  // be read (`missing` then tells whether nothing is there).
  bool Read(const std::string& path) {
    path_ = path;
    bytes_.clear();
    const int result = host::ReadFileStart(path, kDoubtfulBytes, bytes_);
    missing_ = result == ENOENT;
    return result == 0;
  }

  bool missing() const { return missing_; }
  const std::string& path() const { return path_; }
  const std::string& bytes() const { return bytes_; }

  void Warn(const std::string& doubt) {
    lines_.push_back(EscapedForLine("warning: " + path_ + ": " + doubt));
  }

  void LineFeeds() {
    if (!HasBareLineFeeds(bytes_)) return;
    Warn(
        "has line feeds without carriage returns: a line feed alone ends "
        "no line, so its lines run together; " +
        LineEndFix(path_));
  }

  // Who owns the file, and the link in its place: a run obeys what they
  // write there.
  void Owners() {
    host::Ownership ownership;
    if (host::OwnershipOf(path_, ownership) != 0) return;
    const std::uint32_t user = host::RunningUser();
    const auto foreign = [&](std::uint32_t owner) {
      return owner != user && owner != 0;
    };
    const std::string neither = ", neither the user the run runs as (" +
                                std::to_string(user) + ") nor root";
    if (ownership.link && foreign(ownership.owner)) {
      Warn("is a symbolic link of user " + std::to_string(ownership.owner) +
           neither + ": a run does not follow it");
    }
    const bool file_owner_known = !ownership.link || ownership.target_exists;
    const std::uint32_t owner =
        ownership.link ? ownership.target_owner : ownership.owner;
    if (file_owner_known && foreign(owner)) {
      Warn("belongs to user " + std::to_string(owner) + neither +
           ": that user decides what a run reads here");
    }
  }

 private:
  std::vector<std::string>& lines_;
  std::string path_;
  std::string bytes_;
  bool missing_ = false;
};

// The framed message as the console shows its bytes: each line's bytes as
// glyphs, a line feed for each CR LF.
std::string Shown(const Text& framed) {
  std::string shown;
  for (std::size_t at = 0; at < framed.size(); ++at) {
    if (framed[at] == '\r' && at + 1 < framed.size() &&
        framed[at + 1] == '\n') {
      shown += '\n';
      ++at;
    } else {
      shown += Cp437Glyph(static_cast<std::uint8_t>(framed[at]));
    }
  }
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  return shown;
}

// The border file, when the name is a file's.
void BorderDoubts(Doubts& doubts, const RunRecord& progress, bool unchanged) {
  // Devices and an empty name have no file to read.
  const std::string border = PathOfName(progress.border_name);
  if (border.starts_with("/")) {
    if (doubts.Read(border)) {
      doubts.LineFeeds();
      if (LooksLikeUtf8(doubts.bytes())) {
        const std::string path = ShellWord(doubts.path());
        doubts.Warn(
            "looks like UTF-8: a run takes each byte for a character of code "
            "page 437, so it frames with other characters than these, and "
            "its lines grow wider; convert it with iconv -f UTF-8 -t CP437 " +
            path + " >" + path + ".437 and name that file");
      }
      if (const std::optional<std::string> counts =
              CountsThatAreNoNumbers(doubts.bytes())) {
        doubts.Warn("its counts \"" + *counts +
                    "\" are not numbers: they read as 0, so no line of its "
                    "top or bottom block is copied; write them as numbers, "
                    "such as 2,2");
      }
    } else if (doubts.missing() && unchanged) {
      doubts.Warn(
          "does not exist: the message is unchanged now, but the next run "
          "that finds it changed fails with \"File not found\"");
    }
    doubts.Owners();
  }
}

// The message file; what only matters to a framing, when it is changed.
void MessageDoubts(Doubts& doubts, const RunRecord& progress, bool changed) {
  if (doubts.Read(PathOfName(progress.message_file))) {
    doubts.LineFeeds();
    if (LooksLikeUtf8(doubts.bytes())) {
      doubts.Warn(
          "looks like UTF-8: the fill to 40 columns counts bytes, so lines "
          "with letters beyond ASCII get a ragged right edge; write the "
          "message in code page 437");
    }
    // Only a message that will be framed now.
    if (changed && HasNoBody(doubts.bytes())) {
      doubts.Warn(
          "has its header line only: there is no body line to frame, so the "
          "border's top and bottom blocks stand alone under it");
    }
    const LongLines long_lines = LongBodyLines(doubts.bytes());
    if (changed && long_lines.count > 0) {
      doubts.Warn(
          std::to_string(long_lines.count) +
          (long_lines.count == 1 ? " body line has" : " body lines have") +
          " 40 characters or more (line " +
          std::to_string(long_lines.first_line) + ", with " +
          std::to_string(long_lines.first_length) +
          "): such a line pushes the right edge of the frame out; "
          "break it before its 40th character");
    }
  }
  doubts.Owners();
}

void FramedCopyDoubts(Doubts& doubts) {
  if (doubts.Read(PathOfName(Text(kFramedCopyName)))) {
    if (doubts.bytes().empty() || doubts.bytes()[0] == '\x1a') {
      doubts.Warn(
          "is empty: every run finds the message unchanged and frames "
          "nothing; put a line in it that differs from the message's first "
          "line");
    }
    doubts.LineFeeds();
  } else if (doubts.missing()) {
    doubts.Warn(
        "does not exist: every run fails with \"File not found\" until it "
        "does; create it with a line that differs from the message's first "
        "line (see FILES in borderwright(1))");
  }
  doubts.Owners();
}

// The warning lines (each "warning: ", the file and the doubt) about the
// files of a run that got as far as `progress`.
std::vector<std::string> Warnings(const RunRecord& progress) {
  std::vector<std::string> lines;
  Doubts doubts(lines);
  if (progress.step <= RunStep::TakingTheLock) return lines;
  // Each file the run got to, in the order it got to them; the owners of
  // whatever stands there are looked at also when it cannot be read.
  if (doubts.Read(PathOfName(Text(kConfigurationName)))) doubts.LineFeeds();
  doubts.Owners();
  if (progress.random_border) {
    if (doubts.Read(PathOfName(Text(kBorderListName)))) doubts.LineFeeds();
    doubts.Owners();
  }
  if (progress.message_file.empty()) return lines;
  const bool changed = progress.changed.value_or(false);
  const bool unchanged = !progress.changed.value_or(true);

  BorderDoubts(doubts, progress, unchanged);
  MessageDoubts(doubts, progress, changed);
  FramedCopyDoubts(doubts);
  return lines;
}

// Everything the check prints on the standard output.
std::string CheckText(const RunRecord& progress,
                      const std::optional<RunError>& failure) {
  std::string text;
  const auto line = [&](const std::string& piece) {
    text += EscapedForLine(piece) + "\n";
  };
  if (!progress.message_file.empty()) {
    const NamePaths message = PathsOfName(progress.message_file);
    line("message directory: " + DirectoryOf(message.path));
    line("message file: " + message.path);
    if (!message.target.empty() && message.target != message.path)
      line("message file target: " + message.target);
    line("border file: " + PathOfName(progress.border_name));
  }
  if (progress.changed) {
    line(*progress.changed ? "message: changed" : "message: unchanged");
  }
  for (const std::string& warning : Warnings(progress)) text += warning + "\n";
  if (failure) {
    text += ReportLine(*failure) + "\n";
  } else if (progress.changed.value_or(false)) {
    if (const std::optional<Text> framed =
            DiscardedContent(progress.message_file)) {
      text += Shown(*framed);
    }
  }
  return text;
}

}  // namespace

int RunCheck(std::optional<float> time_of_day, bool root_run) {
  StartConsoleWithoutScreen();
  RunRecord progress;
  std::optional<RunError> failure;
  int status = 0;
  try {
    status = OrOutOfMemory(error::kOutOfMemory, std::source_location::current(),
                           [&] {
                             return RunSequence({.time_of_day = time_of_day,
                                                 .root_run = root_run,
                                                 .record = &progress,
                                                 .check = true});
                           });
  } catch (const RunError& error) {
    failure = error;
  }
  if (failure) status = ReportRunError(*failure, ConsoleFlags{});
  // Without memory, what is lost is the check's own account; the exit status
  // stands.
  IfMemoryAllows([&] {
    host::WriteAll(host::kStandardOutput, CheckText(progress, failure));
  });
  if (failure) {
    WriteDiagnostic(*failure, progress, RunKind::Check, false);
  }
  DiscardWrites(false);
  return status;
}

}  // namespace borderwright
