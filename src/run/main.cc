// Borderwright: keeps the auto message of a message system dressed in a
// border. TOLP.CFG in the current directory (or the one that -C names) is
// its only setting, and its options are those of every command (see
// command_line.h); of the environment it reads INVOCATION_ID alone, for the
// wording of a diagnostic (host::StartedByServiceManager). Every failure
// ends the run with a one-line report on the standard output and one line on
// the standard error that tells the operator which file and why; the exit
// status is 0 after a normal end and the error's number after a report, so
// that whatever started the run sees a failure. A normal end that framed the
// message, or compared no field, writes a warning line on the standard error
// for each doubt its reads met (doubts.h), and still exits 0.

#include <optional>
#include <source_location>
#include <string>

#include "console/text_console.h"
#include "failure/file_context.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/file.h"
#include "host/refusal.h"
#include "host/terminal.h"
#include "run/check.h"
#include "run/command_line.h"
#include "run/diagnostic.h"
#include "run/doubts.h"
#include "run/report.h"
#include "run/run_sequence.h"
#include "run/start_up.h"

int main(int argc, char** argv) {
  using namespace borderwright;
  const CommandLine command_line = ReadCommandLine(argc, argv);
  switch (command_line.request) {
    case Request::Help:
      host::WriteAll(host::kStandardOutput, kUsage);
      return 0;
    case Request::Version:
      host::WriteAll(host::kStandardOutput, kVersionLine);
      return 0;
    case Request::UsageError:
      host::WriteAll(
          host::kStandardError,
          "borderwright: " + EscapedForLine(UsageErrorText(command_line)) +
              "\n" + std::string(kUsage));
      return kUsageErrorStatus;
    case Request::Run:
    case Request::Check:
      break;
  }
  const ConsoleFlags flags = StartUp();
  // A check draws nothing: it has no console to start.
  const bool check = command_line.request == Request::Check;
  if (!check) StartConsole(flags);
  if (check) {
    return RunCheck(std::nullopt, host::EffectiveUserIsRoot(),
                    command_line.directories);
  }
  RunRecord record;
  // After the report, and after the key prompt, the console has ended: the
  // diagnostic on the terminal starts below it, and so do the warnings
  // after a normal end.
  const bool below_console =
      flags.output_is_console &&
      host::SameTerminal(host::kStandardOutput, host::kStandardError);
  bool reported = false;
  const auto report = [&](const RunError& error) {
    reported = true;
    const int status = ReportRunError(error, flags);
    WriteDiagnostic(error, record, RunKind::Run, below_console);
    const bool newer_message =
        error.file() != nullptr &&
        error.file()->host_result == host::kChangedMeanwhile;
    return newer_message && command_line.newer_message_ok ? 0 : status;
  };
  // Memory that runs out where no operation of the run turned it into a
  // run-time error of its own is still one, reported like any other.
  const int status =
      RunOrReport({.time_of_day = std::nullopt,  // the local clock
                   .root_run = host::EffectiveUserIsRoot(),
                   .record = &record,
                   .directories = command_line.directories},
                  report);
  // A run that ends with a report writes its diagnostic alone.
  if (!reported && TellsDoubts(record)) WriteWarnings(record, below_console);
  return status;
}
