// Borderwright: keeps the auto message of a message system dressed in a
// border. Reads no environment variable and ignores its arguments, but for
// a lone --help or --version; TOLP.CFG in the current directory is its only
// setting. Every failure ends the run with a one-line report on the
// standard output; the return code is always 0.

#include <new>
#include <source_location>

#include "console/text_console.h"
#include "failure/messages.h"
#include "failure/run_error.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/terminal.h"
#include "run/command_line.h"
#include "run/random_border.h"
#include "run/report.h"
#include "run/run_sequence.h"
#include "run/start_up.h"

int main(int argc, char** argv) {
  using namespace borderwright;
  switch (RequestOf(argc, argv)) {
    case Request::Help:
      host::WriteAll(host::kStandardOutput, kUsage);
      return 0;
    case Request::Version:
      host::WriteAll(host::kStandardOutput, kVersionLine);
      return 0;
    case Request::Run:
      break;
  }
  const ConsoleFlags flags = StartUp();
  StartConsole(flags);
  // A clock that cannot be read leaves midnight: the run goes on, as the
  // system's clock call never failed.
  host::ClockReading now;
  host::LocalTimeOfDay(now);
  try {
    return RunSequence({.time_of_day = TimeOfDay(now),
                        .root_run = host::EffectiveUserIsRoot()});
  } catch (const RunError& error) {
    return ReportRunError(error, flags);
  } catch (const std::bad_alloc&) {
    // Memory that runs out where no operation of the run turned it into a
    // run-time error of its own is still one: "Out of memory", reported
    // like any other.
    return ReportRunError(
        RunError(error::kOutOfMemory, std::source_location::current()), flags);
  }
}
