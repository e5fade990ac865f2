#pragma once

// The two helper programs built on the console's glyph table, beside the
// program itself:
//
//   borderwright-border DRAWING NAME.brd   a border file from a drawing
//   borderwright-border --draw NAME.brd    a border file as a drawing
//   borderwright-view [FILE...]            code page 437 text in UTF-8
//
// Each follows the conventions of the program: --help and --version, exit
// status 2 for wrong arguments, and otherwise one line on the standard
// error for each file it could not do, naming the file, the cause and,
// where there is one, the fix.

#include <string_view>

namespace borderwright {

/// The usage that borderwright-border --help prints.
extern const std::string_view kBorderUsage;

/// The usage that borderwright-view --help prints.
extern const std::string_view kViewUsage;

/// Runs borderwright-border with its command line; returns the exit status:
/// 0 when done (warnings or not), 1 when a file was refused or could not
/// be read or written (NAME.brd then stays as it was), 2 for wrong
/// arguments.
int RunBorderCommand(int argc, const char* const* argv);

/// Runs borderwright-view with its command line; returns the exit status:
/// 0 when every file was shown, 1 when one could not be read (the others
/// are still shown), 2 for an unknown option.
int RunViewCommand(int argc, const char* const* argv);

}  // namespace borderwright
