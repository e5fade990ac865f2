#include "failure/terminate.h"

#include "host/keyboard.h"
#include "host/lock.h"
#include "host/signals.h"
#include "textfile/channel_table.h"

namespace borderwright {

namespace {

ConsoleFlags console_flags;

}  // namespace

ConsoleFlags StartUp() {
  // Taken once: a stream that is redirected later in the run does not
  // change how the run ends.
  console_flags.input_is_console = host::StandardInputIsTerminal();
  console_flags.output_is_console = host::StandardOutputIsTerminal();
  host::InstallTerminationCleanup();
  StartConsole(console_flags);
  return console_flags;
}

ConsoleFlags RunConsoleFlags() noexcept { return console_flags; }

int Terminate(std::source_location where) {
  CloseAll(where);
  host::UnlockWorkingDirectory();
  EndConsole();
  return 0;
}

}  // namespace borderwright
