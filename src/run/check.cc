#include "run/check.h"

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
#include "host/name_walk.h"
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

// The stable lines: everything the check prints before the framed message.
std::string Head(const RunRecord& record) {
  std::string text;
  const auto line = [&](const std::string& piece) {
    text += EscapedForLine(piece) + "\n";
  };
  if (const FileRecord* message = record.FirstRead(FileRole::MessageFile)) {
    const FileContext* refusal =
        message->refusal ? message->refusal->file() : nullptr;
    const std::string path = PathOfRecord(*message);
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
                                ? PathOfRecord(*border)
                                : PathOfName(record.border_name)));
  }
  if (record.changed) {
    line(*record.changed ? "message: changed" : "message: unchanged");
  }
  return text;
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
  // of the framed copy ended, a warning line for each doubt, known only now
  // that the reads are done, and after a failure its report line.
  void Finish(const std::optional<RunError>& failure) noexcept {
    IfMemoryAllows([&] {
      WriteHead();
      if (carriage_return_) {
        carriage_return_ = false;
        Write(std::string(Cp437Glyph('\r')));
      }
      if (!line_ended_) Write("\n");
      std::string warnings;
      for (const std::string& doubt : DoubtLines(record_, DoubtScope::Check))
        warnings += "warning: " + doubt + "\n";
      Write(warnings);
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
