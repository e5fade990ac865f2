// Draws the screen of a run without the run: the banner, then the outcome
// text given, then the end of the screen sequence, with the console started
// and ended exactly as a run starts and ends it.
//
//   console_banner_driver                  the banner alone
//   console_banner_driver TEXT             the banner and TEXT as the outcome
//   console_banner_driver --border NAME    the outcome of a changed message
//   console_banner_driver --pause ...      waits for a signal after the banner
//
// A run-time error is shown as "run-time error N" on its own line.

#include <unistd.h>

#include <string>
#include <string_view>

#include "console/banner.h"
#include "console/report_output.h"
#include "console/text_console.h"
#include "failure/run_error.h"
#include "host/signals.h"
#include "host/terminal.h"

int main(int argc, char** argv) {
  using namespace borderwright;
  bool pause_after_banner = false;
  int next = 1;
  if (next < argc && std::string_view(argv[next]) == "--pause") {
    pause_after_banner = true;
    ++next;
  }
  ConsoleFlags flags;
  flags.input_is_console = host::IsTerminal(STDIN_FILENO);
  flags.output_is_console = host::IsTerminal(STDOUT_FILENO);
  host::InstallTerminationCleanup();
  StartConsole(flags);
  try {
    DrawBanner();
    if (pause_after_banner) {
      for (;;) pause();
    }
    if (next + 1 < argc && std::string_view(argv[next]) == "--border") {
      ClearStatusLine();
      PrintCentred(6, ChangedOutcome(argv[next + 1]));
    } else if (next < argc) {
      ClearStatusLine();
      PrintCentred(6, argv[next]);
    }
    EndScreen();
  } catch (const RunError& error) {
    WriteReportBytes("\r\nrun-time error " + std::to_string(error.number()) +
                     "\r\n");
  }
  EndConsole();
  return 0;
}
