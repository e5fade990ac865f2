#pragma once

// The command line. A run needs no arguments; callers of the old program
// may pass their own, so an argument that does not start with "-" is still
// ignored. Options are those of every other command: -h or --help, -V or
// --version, and the program's own --check and --newer-message-ok, in any
// position; "--" ends the options and a lone
// "-" is an argument. Any other argument starting with "-" is a usage error,
// so that an option a newcomer guesses (-n, --dry-run) never does a real
// run.

#include <string>
#include <string_view>

namespace borderwright {

enum class Request { Run, Check, Help, Version, UsageError };

struct CommandLine {
  Request request = Request::Run;
  /// A run that ends because the message system put a newer message in
  /// place meanwhile exits with 0 instead of that error's number, its report
  /// and diagnostic as ever: for a caller that runs the program again at
  /// once, as the service does, so that only a failure the next run would
  /// meet again ends the service.
  bool newer_message_ok = false;
  /// For a usage error: the first argument that is no option of the
  /// program, as given.
  std::string unknown_option;
};

/// What the command line asks for. A usage error comes before anything
/// else; then --help, then --version, then --check.
CommandLine ReadCommandLine(int argc, const char* const* argv);

/// The usage that --help prints.
extern const std::string_view kUsage;

/// The line that --version prints.
extern const std::string_view kVersionLine;

/// The exit status after a usage error.
inline constexpr int kUsageErrorStatus = 2;

}  // namespace borderwright
