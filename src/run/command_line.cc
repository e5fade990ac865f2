#include "run/command_line.h"

namespace borderwright {

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  bool help = false, version = false, check = false;
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument.size() < 2 || argument[0] != '-') continue;
    if (argument == "-h" || argument == "--help") {
      help = true;
    } else if (argument == "-V" || argument == "--version") {
      version = true;
    } else if (argument == "--check") {
      check = true;
    } else if (argument == "--newer-message-ok") {
      line.newer_message_ok = true;
    } else {
      line.request = Request::UsageError;
      line.unknown_option = argument;
      return line;
    }
  }
  line.request = help      ? Request::Help
                 : version ? Request::Version
                 : check   ? Request::Check
                           : Request::Run;
  return line;
}

const std::string_view kUsage =
    "Usage: borderwright [--check] [--newer-message-ok]\n"
    "       borderwright --help | --version\n"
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
    "  --check        try the set-up without touching it: the same run, but\n"
    "                 nothing is written or created and no lock is waited\n"
    "                 for; prints the files the run uses, whether the\n"
    "                 message changed, a warning for each doubtful file and\n"
    "                 the framed message, in UTF-8\n"
    "  --newer-message-ok\n"
    "                 exit with 0, not 70, when the message system put a\n"
    "                 newer message in place while the run framed: for a\n"
    "                 caller that runs it again at once to frame that one\n"
    "  -h, --help     print this usage\n"
    "  -V, --version  print the version\n"
    "\n"
    "A failure ends the run with a one-line report on the standard output\n"
    "and a line on the standard error that names the file and the cause.\n"
    "Exit status: 0 when the run ended normally (message framed or found\n"
    "unchanged); after a report, the error's number (53 File not found,\n"
    "62 Input past end of file, 70 Permission denied, ...: 5 to 76);\n"
    "2 for an unknown option. Arguments that do not start with - are\n"
    "ignored; -- ends the options.\n"
    "The manual: man borderwright\n";

const std::string_view kVersionLine = "borderwright " BORDERWRIGHT_VERSION "\n";

}  // namespace borderwright
