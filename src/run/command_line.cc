/*
 * Turns the argument vector into one CommandLine in a single pass from left to right, and holds
 * the texts that answer it. ReadCommandLine collects flags as it walks and hands an option it does
 * not know to TakeDirectory, which may move the index past the option's value. The first problem
 * ends the pass and stays in `problem` and `argument`, from which UsageErrorText makes its line.
 * The request is settled after the pass, so the order of the options does not decide between them.
 */
#include "run/command_line.h"

#include <string>
#include <string_view>

namespace borderwright {

namespace {

// The directory an argument names for -C or --directory: in the argument
// itself (-CDIR, --directory=DIR) or in the next one, which `i` then
// passes. False when it is no such option.
bool TakeDirectory(int argc, const char* const* argv, int& i,
                   CommandLine& line) {
  const std::string_view argument = argv[i];
  std::string_view directory;
  if (argument == "-C" || argument == "--directory") {
    // True tells the caller that the option was recognised, not that it was complete; it is
    // `problem` that ends the caller's loop.
    if (i + 1 == argc) {
      line.problem = UsageProblem::MissingDirectory;
      line.argument = argument;
      return true;
    }
    // The next argument is taken whatever it looks like, so "-C --check" names a directory called
    // --check. Moving `i` keeps the caller from reading the value again as an argument of its own.
    directory = argv[++i];
  } else if (argument.starts_with("--directory=")) {
    directory = argument.substr(std::string_view("--directory=").size());
  } else if (argument.starts_with("-C")) {
    // A bare -C was caught above, so at least one character follows here. An equals sign belongs
    // to the name: -C=x names the directory "=x".
    directory = argument.substr(2);
  } else {
    return false;
  }
  // Reached by "--directory=" and by an empty argument after -C. `argument` was taken before `i`
  // moved, so it still names the option and not its value.
  if (directory.empty()) {
    line.problem = UsageProblem::MissingDirectory;
    line.argument = argument;
  }
  line.directories.emplace_back(directory);
  return true;
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  bool help = false, version = false, check = false;
  CommandLine line;
  std::string stray;
  bool strayed = false;
  for (int i = 1; i < argc && line.problem == UsageProblem::None; ++i) {
    const std::string_view argument = argv[i];
    // The length test makes a lone "-" and an empty argument count as plain arguments.
    const bool option = argument.size() >= 2 && argument[0] == '-';
    if (argument == "--" || !option) {
      if (argument == "--" && i + 1 == argc) break;
      // The first stray is kept for the error text. What follows "--" is a stray even with a dash:
      // "--check -- -x" is refused over "-x". `strayed` is a flag of its own because the stray may
      // be an empty string.
      if (!strayed) stray = argument == "--" ? argv[i + 1] : argv[i];
      strayed = true;
      if (argument == "--") break;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      help = true;
    } else if (argument == "-V" || argument == "--version") {
      version = true;
    } else if (argument == "--check") {
      check = true;
    } else if (argument == "--newer-message-ok") {
      line.newer_message_ok = true;
    } else if (!TakeDirectory(argc, argv, i, line)) {
      line.problem = UsageProblem::UnknownOption;
      line.argument = argument;
    }
  }
  // Asked after the loop because --check may come after the stray, as in "old --check". It also
  // comes before help: "--help --check old" is a usage error.
  if (line.problem == UsageProblem::None && check && strayed) {
    line.problem = UsageProblem::StrayArgument;
    line.argument = stray;
  }
  line.request = line.problem != UsageProblem::None ? Request::UsageError
                 : help                             ? Request::Help
                 : version                          ? Request::Version
                 : check                            ? Request::Check
                                                    : Request::Run;
  return line;
}

std::string UsageErrorText(const CommandLine& line) {
  switch (line.problem) {
    case UsageProblem::UnknownOption:
      return "unknown option " + line.argument;
    case UsageProblem::MissingDirectory:
      return "option " + line.argument + " needs a directory";
    case UsageProblem::StrayArgument:
      return "--check takes no argument, but was given " + line.argument +
             "; to check the set-up in another directory, name it with "
             "-C DIR";
    case UsageProblem::None:
      break;
  }
  return "no usage error";
}

// A namespace-scope const is local to its file by default; the extern declarations in
// command_line.h give this one and kVersionLine outside linkage.
const std::string_view kUsage =
    "Usage: borderwright [-C DIR] [--check] [--newer-message-ok]\n"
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
    "  -C DIR, --directory=DIR\n"
    "                 go to the directory DIR first, as if started there;\n"
    "                 DIR is a host path, taken exactly as written\n"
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
    "2 for a usage error. Arguments that do not start with - are\n"
    "ignored, except with --check; -- ends the options.\n"
    "The manual: man borderwright\n";

// BORDERWRIGHT_VERSION must expand to a quoted string literal, since it is joined to its
// neighbours at compile time.
const std::string_view kVersionLine = "borderwright " BORDERWRIGHT_VERSION "\n";

}  // namespace borderwright
