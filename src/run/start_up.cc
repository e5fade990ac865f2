#include "run/start_up.h"

#include "host/file.h"
#include "host/keyboard.h"
#include "host/signals.h"

namespace borderwright {

ConsoleFlags StartUp() {
  // Before anything is opened, so that no file of the run takes the number
  // of a closed standard stream and gets what is written to it.
  host::OpenMissingStandardStreams();
  // Taken once: a stream that is redirected later in the run does not
  // change how the run ends.
  ConsoleFlags flags;
  flags.output_is_console = host::StandardOutputIsTerminal();
  // The keyboard is only asked for on the console's screen.
  flags.input_is_console =
      flags.output_is_console && host::StandardInputIsTerminal();
  host::InstallTerminationCleanup();
  return flags;
}

}  // namespace borderwright
