#include "run/command_line.h"

namespace borderwright {

Request RequestOf(int argc, const char* const* argv) {
  if (argc != 2) return Request::Run;
  const std::string_view argument = argv[1];
  if (argument == "--help") return Request::Help;
  if (argument == "--version") return Request::Version;
  return Request::Run;
}

const std::string_view kUsage =
    "Usage: borderwright [--help | --version]\n"
    "\n"
    "Keeps the auto message of a message system dressed in a border. Run it\n"
    "in the directory that holds TOLP.CFG after every new message: when the\n"
    "message file auto.msg, in the message directory that TOLP.CFG names,\n"
    "differs from the framed copy auto.tmp, it frames the message with the\n"
    "border file that TOLP.CFG names (or one picked from random.lst) and\n"
    "writes it back over auto.msg.\n"
    "\n"
    "Reads:  TOLP.CFG, random.lst, the border file, auto.msg, auto.tmp\n"
    "Writes: auto.tmp, auto.msg, and a banner on the terminal\n"
    "\n"
    "A failure ends the run with a one-line report on the standard output;\n"
    "the return code is 0 either way. Any other arguments are ignored.\n"
    "The manual: man borderwright\n";

const std::string_view kVersionLine = "borderwright " BORDERWRIGHT_VERSION "\n";

}  // namespace borderwright
