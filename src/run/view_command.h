#pragma once

// borderwright-view, the helper beside the program that shows code page 437
// text in UTF-8, each byte as the glyph the console draws it with:
//
//   borderwright-view [FILE...]
//
// It keeps the command line of the viewer it always was: --help or
// --version first, -- before files that start with a dash, each file in
// turn, an unreadable one named on the standard error and passed over.

#include <string_view>

namespace borderwright {

/// The usage that borderwright-view --help prints.
extern const std::string_view kViewUsage;

/// Runs borderwright-view with its command line; returns the exit status:
/// 0 when every file was shown, 1 when one could not be read (the others
/// are still shown), 2 for an unknown option.
int RunViewCommand(int argc, const char* const* argv);

}  // namespace borderwright
