#pragma once

// The command line. A run needs no arguments; callers of the old program
// may pass their own, so an argument that does not start with "-" is still
// ignored, except with --check, which is new: no old caller passes one, and
// a directory given there is one the operator meant to check. Options are
// those of every other command: -h or --help, -V or --version, and the
// program's own --check, --newer-message-ok and -C DIR or --directory=DIR
// (as make, git and tar have it: the run goes to DIR first, as if started
// there), in any position; "--" ends the options and a lone "-" is an
// argument. Any other argument starting with "-" is a usage error, so that
// an option a newcomer guesses (-n, --dry-run) never does a real run.

#include <string>
#include <string_view>
#include <vector>

namespace borderwright {

enum class Request { Run, Check, Help, Version, UsageError };

/// What makes a command line a usage error.
enum class UsageProblem {
  None,
  UnknownOption,     // an argument starting with "-" that is no option
  MissingDirectory,  // -C or --directory without a directory after it
  StrayArgument,     // an argument that is no option, with --check
};

struct CommandLine {
  Request request = Request::Run;
  /// A run that ends because the message system put a newer message in
  /// place meanwhile exits with 0 instead of that error's number, its report
  /// and diagnostic as ever: for a caller that runs the program again at
  /// once, as the service does, so that only a failure the next run would
  /// meet again ends the service.
  bool newer_message_ok = false;
  /// The directories that -C and --directory name, in their order: the run
  /// goes to each in turn, a relative one from the one before.
  std::vector<std::string> directories;
  /// For a usage error: what is wrong, and the argument concerned, as given.
  UsageProblem problem = UsageProblem::None;
  std::string argument;
};

/// What the command line asks for. A usage error comes before anything
/// else; then --help, then --version, then --check.
CommandLine ReadCommandLine(int argc, const char* const* argv);

/// The line (without "borderwright: " and its line end) that tells the
/// usage error of `line`, the argument as it is given.
std::string UsageErrorText(const CommandLine& line);

/// The usage that --help prints.
extern const std::string_view kUsage;

/// The line that --version prints.
extern const std::string_view kVersionLine;

/// The exit status after a usage error.
inline constexpr int kUsageErrorStatus = 2;

}  // namespace borderwright
