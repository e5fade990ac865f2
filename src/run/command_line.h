#pragma once

// The command line. A run takes no arguments and ignores whatever it is
// given, so that callers passing their own see no change; only a lone
// --help or --version asks for something else, since whoever types that
// wants to learn what the program is, not to have a message rewritten.

#include <string_view>

namespace borderwright {

enum class Request { Run, Help, Version };

/// What the command line asks for: Help or Version for exactly one
/// argument "--help" or "--version", else Run.
Request RequestOf(int argc, const char* const* argv);

/// The usage that --help prints.
extern const std::string_view kUsage;

/// The line that --version prints.
extern const std::string_view kVersionLine;

}  // namespace borderwright
