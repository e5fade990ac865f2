#pragma once

// Runs a built program of the project as a user would: in a given working
// directory, with the standard input from a file (default /dev/null) and the
// standard output and error kept; a program that hangs fails the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace borderwright::testing {

using ProgramResult = ProcessResult;

/// Runs `argv` (argv[0] a path) in `directory` with the standard input from
/// `input_path`; waits for it.
inline ProgramResult RunProgram(const std::vector<std::string>& argv,
                                const std::filesystem::path& directory,
                                const std::string& input_path = "/dev/null") {
  ProgramResult result =
      RunProcess({.argv = argv, .directory = directory, .input = input_path});
  EXPECT_FALSE(result.timed_out) << argv[0] << " hung and was killed";
  return result;
}

/// Runs the borderwright program in `directory`.
inline ProgramResult RunBorderwright(
    const std::filesystem::path& directory,
    const std::string& input_path = "/dev/null") {
  return RunProgram({BORDERWRIGHT_BINARY}, directory, input_path);
}

}  // namespace borderwright::testing
