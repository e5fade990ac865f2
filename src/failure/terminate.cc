/*
 * Keeps the closing operations and the console flags in two file-wide variables at start-up; the
 * orderly end later runs from them, skipping an operation that is null.
 */
#include "failure/terminate.h"

#include "host/lock.h"
#include "host/signals.h"
#include "host/file.h"
#include "host/keyboard.h"

namespace borderwright {

namespace {

ConsoleFlags console_flags;
RunEnd run_end;

void Prepare(const RunEnd& operations, const ConsoleFlags& flags) {
  run_end = operations;
  console_flags = flags;
  host::InstallTerminationCleanup();
}

}  // namespace

void StartUpForTesting(const RunEnd& operations, const ConsoleFlags& flags) {
  Prepare(operations, flags);
}

ConsoleFlags StartUp(const RunEnd& operations) {
  host::OpenMissingStandardStreams();
  // Taken once: a stream that is redirected later in the run does not
  // change how the run ends.
  ConsoleFlags flags;
  flags.input_is_console = host::StandardInputIsTerminal();
  flags.output_is_console = host::StandardOutputIsTerminal();
  Prepare(operations, flags);
  return flags;
}

ConsoleFlags RunConsoleFlags() noexcept { return console_flags; }

// Refers to the kept struct itself, so a later start-up changes what the caller sees.
const RunEnd& RunEndOperations() noexcept { return run_end; }

int Terminate(std::source_location where) {
  // An error raised here skips both steps below, so the end by run-time error has to do them.
  if (run_end.close_all != nullptr) run_end.close_all(where);
  host::UnlockWorkingDirectory();
  if (run_end.end_console != nullptr) run_end.end_console();
  return 0;
}

}  // namespace borderwright
