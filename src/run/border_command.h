#pragma once

// borderwright-border, the helper beside the program that makes a border
// file from a drawing and draws one back, from the console's glyph table:
//
//   borderwright-border DRAWING NAME.brd   a border file from a drawing
//   borderwright-border --draw NAME.brd    a border file as a drawing
//
// It follows the conventions of the program: --help and --version, exit
// status 2 for wrong arguments, and otherwise one line on the standard
// error naming the file, the cause and the fix.

#include <string_view>

namespace borderwright {

/// The usage that borderwright-border --help prints.
extern const std::string_view kBorderUsage;

/// Runs borderwright-border with its command line; returns the exit status:
/// 0 when done (warnings or not), 1 when a file was refused or could not
/// be read or written (NAME.brd then stays as it was), 2 for wrong
/// arguments.
int RunBorderCommand(int argc, const char* const* argv);

}  // namespace borderwright
