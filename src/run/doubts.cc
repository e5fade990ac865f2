/*
 * Turns the record of a run into warning lines, each naming a file of the run and telling what
 * about it may spoil or stop the framing. DoubtLines takes the first read of each file role in a
 * fixed order, wraps it in a FileDoubts, and hands that to the role's function, which appends to
 * one shared list. The doubts are judged from the record and do not read the files again.
 * WriteWarnings prints the lines of a run; the Check scope adds who owns the files and whether the
 * framed copy is missing.
 */
#include "run/doubts.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "failure/file_context.h"
#include "failure/messages.h"
#include "host/file_facts.h"
#include "host/name_walk.h"
#include "host/refusal.h"
#include "host/terminal.h"
#include "run/diagnostic.h"
#include "run/frame_message.h"

namespace borderwright {

namespace {

// What the refusal of the open of `record` tells of its file, if it was
// refused.
const FileContext* RefusalOf(const FileRecord& record) {
  return record.refusal ? record.refusal->file() : nullptr;
}

// Only exactly 1 takes `one`, so 0 reads "0 characters". The words may carry their verb, as "body
// line has " does, to keep it in agreement with the number.
std::string Count(std::uint64_t count, std::string_view one,
                  std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The doubts of one file of the run, as its record and the run's tell them.
class FileDoubts {
 public:
  // Both references are kept, so the list and the record must outlive this object. The path is
  // worked out once, since every warning starts with it.
  FileDoubts(std::vector<std::string>& lines, const FileRecord& record)
      : lines_(lines), record_(record), path_(PathOfRecord(record)) {}

  bool opened() const { return record_.witness.opened; }
  const FileWitness& witness() const { return record_.witness; }
  const std::string& path() const { return path_; }
  // A file, not a device word.
  bool is_file() const { return opened() && path_.starts_with("/"); }
  // The open was refused because nothing stands there.
  bool missing() const {
    const FileContext* refusal = RefusalOf(record_);
    // Other refusals, such as one for lack of permission, do not count as missing.
    return refusal != nullptr && refusal->host_result == ENOENT;
  }

  void Warn(const std::string& doubt) {
    // The escaping comes last, over path and text together, so a line feed in a file name cannot
    // split the warning in two. path_ itself stays unescaped for the commands that quote it.
    lines_.push_back(EscapedForLine(path_ + ": " + doubt));
  }

  void LineFeeds() {
    if (!is_file() || !witness().bare_line_feeds) return;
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
    const FileContext* refusal = RefusalOf(record_);
    if (refusal != nullptr && refusal->host_result == host::kForeignLink &&
        refusal->link_owner) {
      Warn("is a symbolic link of user " + UserWords(*refusal->link_owner) +
           neither() + ": a run does not follow it");
    }
    const std::optional<std::uint32_t>& owner = record_.witness.owner;
    // A file whose owner was not recorded gets no warning.
    if (opened() && owner && !host::IsTrustedOwner(*owner)) {
      Warn("belongs to user " + UserWords(*owner) + neither() +
           ": that user decides what a run reads here");
    }
  }

 private:
  std::vector<std::string>& lines_;
  const FileRecord& record_;
  std::string path_;
};

// The first line of a block, counted from 1, that is not `width` wide, and
// its width; none when every line is.
std::optional<std::pair<std::uint64_t, std::size_t>> OtherWidth(
    const BlockWidths& block, std::size_t width) {
  // The order matters: other_line is the answer only once the first line is known to fit. With
  // width 80, a first line of 79 gives {1, 79}; a first line of 80 and a third of 78 give {3, 78}.
  if (block.lines == 0) return std::nullopt;
  if (block.first != width) return std::pair{std::uint64_t{1}, block.first};
  if (block.other_line != 0) return std::pair{block.other_line, block.other};
  return std::nullopt;
}

void BlockWidthDoubt(FileDoubts& doubts, const FramingRecord& framing) {
  const std::size_t width = framing.body_line_width;
  // A width of 0 leaves nothing to compare the blocks with.
  if (width == 0) return;
  for (const auto& [block, name] :
       {std::pair{&framing.top, "top"}, std::pair{&framing.bottom, "bottom"}}) {
    const auto other = OtherWidth(*block, width);
    if (!other) continue;
    const std::string wide = std::to_string(width);
    doubts.Warn("line " + std::to_string(other->first) + " of its " + name +
                " block has " +
                Count(other->second, "character", "characters") +
                ", and a framed body line " + wide +
                ": the frame is ragged there; make every line of its top and "
                "bottom blocks " +
                wide + " characters wide");
    // One warning per border file is enough: the fix it gives names both blocks, so a ragged
    // bottom block is not reported beside a ragged top one.
    return;
  }
}

// The border file, when the run opened one (a changed message). A device
// word has no file to doubt.
void BorderDoubts(FileDoubts& doubts, const RunRecord& record,
                  DoubtScope scope) {
  if (doubts.is_file()) {
    const FramingRecord& framing = record.framing;
    doubts.LineFeeds();
    if (doubts.witness().utf8.LooksLikeUtf8()) {
      doubts.Warn(
          "looks like UTF-8: a run takes each byte for a character of code "
          "page 437, so it frames with other characters than these, and "
          "its lines grow wider; make it from a UTF-8 drawing of the frame "
          "with borderwright-border DRAWING " +
          ShellWord(doubts.path()) + " (see borderwright-border(1))");
    }
    if (doubts.witness().number_without_digit) {
      doubts.Warn(
          "its counts line is not two numbers: they read as 0, so no line of "
          "its top or bottom block is copied; write them as numbers, such as "
          "2,2");
    }
    BlockWidthDoubt(doubts, framing);
    // With 2 top lines, 2 bottom lines and 1 left over, this reads "has 1 line after its bottom
    // block that its counts never reach (2 top and 2 bottom)".
    if (framing.lines_after_bottom > 0) {
      doubts.Warn("has " + Count(framing.lines_after_bottom, "line", "lines") +
                  " after its bottom block that its counts never reach (" +
                  std::to_string(framing.top.lines) + " top and " +
                  std::to_string(framing.bottom.lines) +
                  " bottom): a run frames without them; count them in its "
                  "counts line, or remove them");
    }
  }
  // This stands outside the is_file() test because a link that was refused was never opened, yet
  // its owner is still to be told.
  if (scope == DoubtScope::Check) doubts.Owners();
}

// The message file: as the comparison read it and, for a changed message,
// as the framing did. A device word in its place has no file to doubt.
void MessageDoubts(FileDoubts& doubts, const RunRecord& record,
                   DoubtScope scope) {
  if (doubts.is_file()) {
    const FramingRecord& framing = record.framing;
    const std::string width = std::to_string(kBodyWidth);
    doubts.LineFeeds();
    // Zero compared fields alone do not tell which file was empty; the end flag does. When both
    // files ended at once, FramedCopyDoubts warns of the other one too.
    if (record.compared_fields == 0 && record.message_ended) {
      doubts.Warn(
          "is empty: the comparison covers no field of it, so every run finds "
          "the message unchanged and frames nothing until the message system "
          "writes its message here");
    }
    // The latest read of the message is asked here, not the first one that `doubts` wraps, because
    // the fill concerns the bytes the framing read.
    const FileRecord* framed = record.LastRead(FileRole::MessageFile);
    if (framed != nullptr && framed->witness.utf8.LooksLikeUtf8()) {
      doubts.Warn("looks like UTF-8: the fill to " + width +
                  " columns counts bytes, so lines with letters beyond ASCII "
                  "get a ragged right edge; write the message in code page "
                  "437");
    }
    // Without body_copied, a count of 0 could just as well mean that no body was framed at all.
    if (framing.body_copied && framing.body.lines == 0) {
      doubts.Warn(
          "has its header line only: there is no body line to frame, so the "
          "border's top and bottom blocks stand alone under it");
    }
    if (framing.body.sticking_out > 0) {
      doubts.Warn(Count(framing.body.sticking_out, "body line has ",
                        "body lines have ") +
                  width + " characters or more (line " +
                  std::to_string(framing.first_body_line +
                                 framing.body.first_sticking_out) +
                  ", with " +
                  std::to_string(framing.body.first_sticking_out_length) +
                  "): such a line pushes the right edge of the frame out; "
                  "break it before its " +
                  width + "th character");
    }
  }
  if (scope == DoubtScope::Check) doubts.Owners();
}

void FramedCopyDoubts(FileDoubts& doubts, const RunRecord& record,
                      DoubtScope scope) {
  if (doubts.is_file()) {
    if (record.compared_fields == 0 && record.framed_copy_ended) {
      doubts.Warn(
          "is empty: every run finds the message unchanged and frames "
          "nothing; put a line in it that differs from the message's first "
          "line");
    }
    doubts.LineFeeds();
  } else if (doubts.missing() && scope == DoubtScope::Check) {
    // No open file exists here, so this rests on the ENOENT of the refused open.
    doubts.Warn(
        "does not exist: every run fails with \"File not found\" until it "
        "does; create it with a line that differs from the message's first "
        "line (see FILES in borderwright(1))");
  }
  if (scope == DoubtScope::Check) doubts.Owners();
}

}  // namespace

// Takes the best path known: first the one the open found, then the one a refusal names, and last
// the configured name. A device word comes through PathOfName unchanged, without a leading slash,
// which is how is_file() tells it from a file.
std::string PathOfRecord(const FileRecord& record) {
  if (record.witness.opened && !record.witness.found.found.empty())
    return AbsoluteHostPath(record.witness.found.found);
  const FileContext* refusal = RefusalOf(record);
  // A refusal while naming the file or finding its directory does not supply the path; the name as
  // configured is used then.
  if (refusal != nullptr && !refusal->path.empty() &&
      refusal->action != FileAction::Naming &&
      refusal->action != FileAction::FindingDirectory) {
    return AbsoluteHostPath(refusal->path);
  }
  return PathOfName(record.name);
}

std::vector<std::string> DoubtLines(const RunRecord& record, DoubtScope scope) {
  std::vector<std::string> lines;
  const auto doubts_of = [&](FileRole role, auto&& doubt) {
    // A role the run never read adds no lines, so a run that stopped early still gets the doubts
    // of the files it reached.
    if (const FileRecord* file = record.FirstRead(role)) {
      FileDoubts doubts(lines, *file);
      doubt(doubts, record, scope);
    }
  };
  const auto plain = [](FileDoubts& doubts, const RunRecord&, DoubtScope of) {
    doubts.LineFeeds();
    if (of == DoubtScope::Check) doubts.Owners();
  };
  doubts_of(FileRole::Configuration, plain);
  doubts_of(FileRole::BorderList, plain);
  doubts_of(FileRole::BorderFile, BorderDoubts);
  doubts_of(FileRole::MessageFile, MessageDoubts);
  doubts_of(FileRole::FramedCopy, FramedCopyDoubts);
  return lines;
}

bool TellsDoubts(const RunRecord& record) {
  // False while the comparison has no outcome. An unchanged message counts only when nothing was
  // compared: unchanged after 12 fields gives false, after 0 fields true.
  return record.changed && (*record.changed || record.compared_fields == 0);
}

void WriteWarnings(const RunRecord& record, bool below_console) noexcept {
  // Without memory for them, the run's exit status still says it ended
  // normally.
  (void)IfMemoryAllows([&] {
    // The whole text is built before anything is written, so running out of memory while building
    // it prints no partial warnings.
    const std::vector<std::string> lines = DoubtLines(record, DoubtScope::Run);
    if (lines.empty()) return;
    // The line feed leaves the console's row before the first warning. It comes after the empty
    // test, so a run without doubts prints no blank line.
    std::string text = below_console ? "\n" : "";
    for (const std::string& line : lines)
      text += "borderwright: warning: " + line + "\n";
    host::WriteAll(host::kStandardError, text);
  });
}

}  // namespace borderwright
