#include "run/check.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console_flags.h"
#include "console/glyphs.h"
#include "console/text_console.h"
#include "failure/file_context.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/file_facts.h"
#include "host/name_walk.h"
#include "host/refusal.h"
#include "host/terminal.h"
#include "run/diagnostic.h"
#include "run/doubts.h"
#include "run/frame_message.h"
#include "run/report.h"
#include "run/run_files.h"
#include "run/run_record.h"
#include "run/run_sequence.h"
#include "textfile/channel_table.h"

namespace borderwright {

namespace {

// The absolute path of the file of `record`: as the walk found it, for an
// open that succeeded or for `refusal`, its refusal, when that names the
// file itself; as the name writes it otherwise.
std::string PathOfRecord(const FileRecord& record, const FileContext* refusal) {
  if (record.witness.opened && !record.witness.found.found.empty())
    return AbsoluteHostPath(record.witness.found.found);
  if (refusal != nullptr && !refusal->path.empty() &&
      refusal->action != FileAction::Naming &&
      refusal->action != FileAction::FindingDirectory) {
    return AbsoluteHostPath(refusal->path);
  }
  return PathOfName(record.name);
}

// What the refusal of the open of `record` tells of its file, if it was
// refused.
const FileContext* RefusalOf(const FileRecord& record) {
  return record.refusal ? record.refusal->file() : nullptr;
}

// What the check says of one file of the run, from its record alone.
class FileDoubts {
 public:
  FileDoubts(std::string& text, const FileRecord& record)
      : text_(text), record_(record), refusal_(RefusalOf(record)) {
    path_ = PathOfRecord(record, refusal_);
  }

  bool opened() const { return record_.witness.opened; }
  // What the reads took from it.
  std::string_view seen() const { return record_.witness.seen; }
  const std::string& path() const { return path_; }
  // The open was refused because nothing stands there.
  bool missing() const {
    return refusal_ != nullptr && refusal_->host_result == ENOENT;
  }

  void Warn(const std::string& doubt) {
    text_ += EscapedForLine("warning: " + path_ + ": " + doubt) + "\n";
  }

  void LineFeeds() {
    if (!HasBareLineFeeds(seen())) return;
    Warn(
        "has line feeds without carriage returns: a line feed alone ends "
        "no line, so its lines run together; " +
        LineEndFix(path_));
  }

  // Who owns the file the run opened, and the link it refused to follow: a
  // run obeys what they write there.
  void Owners() {
    // The users are named only for a warning: their names are read from
    // /etc/passwd, which a check without a doubt never opens.
    const auto neither = [] {
      return ", neither " + UserWords(host::RunningUser()) +
             ", whom the run runs as, nor root";
    };
    if (refusal_ != nullptr && refusal_->host_result == host::kForeignLink &&
        refusal_->link_owner) {
      Warn("is a symbolic link of user " + UserWords(*refusal_->link_owner) +
           neither() + ": a run does not follow it");
    }
    const std::optional<std::uint32_t>& owner = record_.witness.owner;
    if (opened() && owner && !host::IsTrustedOwner(*owner)) {
      Warn("belongs to user " + UserWords(*owner) + neither() +
           ": that user decides what a run reads here");
    }
  }

 private:
  std::string& text_;
  const FileRecord& record_;
  const FileContext* refusal_;
  std::string path_;
};

// The border file, when the run opened one (a changed message).
void BorderDoubts(FileDoubts& doubts) {
  // A device word has no file to doubt.
  if (doubts.opened() && doubts.path().starts_with("/")) {
    doubts.LineFeeds();
    if (LooksLikeUtf8(doubts.seen())) {
      const std::string path = ShellWord(doubts.path());
      doubts.Warn(
          "looks like UTF-8: a run takes each byte for a character of code "
          "page 437, so it frames with other characters than these, and "
          "its lines grow wider; make it from a UTF-8 drawing of the frame "
          "with borderwright-border DRAWING " +
          path + " (see borderwright-border(1))");
    }
    if (CountsAreNoNumbers(doubts.seen())) {
      doubts.Warn(
          "its counts line is not two numbers: they read as 0, so no line of "
          "its top or bottom block is copied; write them as numbers, such as "
          "2,2");
    }
  }
  doubts.Owners();
}

// The message file; what only matters to a framing, when it is changed.
void MessageDoubts(FileDoubts& doubts, bool changed) {
  if (doubts.opened()) {
    const std::string width = std::to_string(kBodyWidth);
    doubts.LineFeeds();
    if (LooksLikeUtf8(doubts.seen())) {
      doubts.Warn("looks like UTF-8: the fill to " + width +
                  " columns counts bytes, so lines with letters beyond ASCII "
                  "get a ragged right edge; write the message in code page "
                  "437");
    }
    // Only a message that will be framed now.
    if (changed && HasNoBody(doubts.seen())) {
      doubts.Warn(
          "has its header line only: there is no body line to frame, so the "
          "border's top and bottom blocks stand alone under it");
    }
    const LongLines long_lines = LongBodyLines(doubts.seen());
    if (changed && long_lines.count > 0) {
      doubts.Warn(
          std::to_string(long_lines.count) +
          (long_lines.count == 1 ? " body line has " : " body lines have ") +
          width + " characters or more (line " +
          std::to_string(long_lines.first_line) + ", with " +
          std::to_string(long_lines.first_length) +
          "): such a line pushes the right edge of the frame out; "
          "break it before its " +
          width + "th character");
    }
  }
  doubts.Owners();
}

void FramedCopyDoubts(FileDoubts& doubts) {
  if (doubts.opened()) {
    if (doubts.seen().empty() || doubts.seen()[0] == '\x1a') {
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

// The warning lines (each "warning: ", the file and the doubt, and a line
// feed) about the files the run opened or was refused, as it first read
// each, in the order it got to them.
std::string Warnings(const RunRecord& record) {
  std::string text;
  const auto doubts_of = [&](FileRole role, auto&& doubt) {
    if (const FileRecord* file = record.FirstRead(role)) {
      FileDoubts doubts(text, *file);
      doubt(doubts);
    }
  };
  const auto plain = [](FileDoubts& doubts) {
    if (doubts.opened()) doubts.LineFeeds();
    doubts.Owners();
  };
  doubts_of(FileRole::Configuration, plain);
  doubts_of(FileRole::BorderList, plain);
  doubts_of(FileRole::BorderFile, BorderDoubts);
  const bool changed = record.changed.value_or(false);
  doubts_of(FileRole::MessageFile,
            [&](FileDoubts& doubts) { MessageDoubts(doubts, changed); });
  doubts_of(FileRole::FramedCopy, FramedCopyDoubts);
  return text;
}

// The stable lines and the warnings: everything the check prints before
// the framed message.
std::string Head(const RunRecord& record) {
  std::string text;
  const auto line = [&](const std::string& piece) {
    text += EscapedForLine(piece) + "\n";
  };
  if (const FileRecord* message = record.FirstRead(FileRole::MessageFile)) {
    const FileContext* refusal = RefusalOf(*message);
    const std::string path = PathOfRecord(*message, refusal);
    const std::string& target =
        message->witness.opened
            ? message->witness.found.target
            : (refusal != nullptr ? refusal->target : std::string());
    line("message directory: " + host::ParentPath(path));
    line("message file: " + path);
    if (!target.empty() && target != path)
      line("message file target: " + target);
    const FileRecord* border = record.FirstRead(FileRole::BorderFile);
    line("border file: " + (border != nullptr
                                ? PathOfRecord(*border, RefusalOf(*border))
                                : PathOfName(record.border_name)));
  }
  if (record.changed) {
    line(*record.changed ? "message: changed" : "message: unchanged");
  }
  return text + Warnings(record);
}

// What the check prints on the standard output, as the run goes: the head
// once, before the first bytes of the framed copy or at the end, and the
// framed copy as the framing writes it, each byte as the console's glyph
// and a line feed for each CR LF. Nothing is kept but the head.
class CheckOutput : public DiscardedReplacements {
 public:
  explicit CheckOutput(const RunRecord& record) : record_(record) {}

  void Take(const FileWitness* witness,
            std::string_view bytes) noexcept override {
    if (!IsNewFramedCopy(witness)) return;
    IfMemoryAllows([&] {
      WriteHead();
      std::string shown;
      shown.reserve(bytes.size() * 3);
      for (char byte : bytes) Show(shown, byte);
      Write(shown);
    });
  }

  // The end of the check: the head when it is not out yet, the last line
  // of the framed copy ended, and after a failure its report line.
  void Finish(const std::optional<RunError>& failure) noexcept {
    IfMemoryAllows([&] {
      WriteHead();
      if (carriage_return_) {
        carriage_return_ = false;
        Write(std::string(Cp437Glyph('\r')));
      }
      if (!line_ended_) Write("\n");
      if (failure) Write(ReportLine(*failure) + "\n");
    });
  }

 private:
  bool IsNewFramedCopy(const FileWitness* witness) const {
    for (const FileRecord& file : record_.files) {
      if (&file.witness == witness)
        return file.role == FileRole::FramedCopy && file.output;
    }
    return false;
  }

  void WriteHead() {
    if (head_written_) return;
    head_written_ = true;
    host::WriteAll(host::kStandardOutput, Head(record_));
  }

  // One byte of the framed copy as shown; a carriage return waits for the
  // byte after it.
  void Show(std::string& shown, char byte) {
    if (carriage_return_) {
      carriage_return_ = false;
      if (byte == '\n') {
        shown += '\n';
        return;
      }
      shown += Cp437Glyph('\r');
    }
    if (byte == '\r') {
      carriage_return_ = true;
      return;
    }
    shown += Cp437Glyph(static_cast<std::uint8_t>(byte));
  }

  void Write(const std::string& shown) {
    if (shown.empty()) return;
    line_ended_ = shown.back() == '\n';
    host::WriteAll(host::kStandardOutput, shown);
  }

  const RunRecord& record_;
  bool head_written_ = false;
  bool carriage_return_ = false;
  bool line_ended_ = true;
};

}  // namespace

int RunCheck(std::optional<float> time_of_day, bool root_run,
             const std::vector<std::string>& directories) {
  StartConsoleWithoutScreen();
  RunRecord record;
  CheckOutput output(record);
  std::optional<RunError> failure;
  const int status = RunOrReport({.time_of_day = time_of_day,
                                  .root_run = root_run,
                                  .record = &record,
                                  .check = &output,
                                  .directories = directories},
                                 [&](const RunError& error) {
                                   failure = error;
                                   return ReportRunError(error, ConsoleFlags{});
                                 });
  // Without memory, what is lost is the check's own account; the exit status
  // stands.
  output.Finish(failure);
  if (failure) WriteDiagnostic(*failure, record, RunKind::Check, false);
  return status;
}

}  // namespace borderwright
