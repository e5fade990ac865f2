#pragma once

// The project as `cmake --install` puts it under a prefix of its own: the
// commands in bin/, the completions, manual pages and data in share/, for
// tests of what an operator gets, not of the source tree's copies.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace borderwright::testing {

class InstalledTree {
 public:
  InstalledTree() {
    const ProgramResult install =
        RunProgram({"cmake", "--install", BORDERWRIGHT_TOOL_DIR, "--prefix",
                    prefix().string()},
                   dir_.path());
    EXPECT_EQ(install.exit_code, 0) << install.error_output;
  }

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path prefix() const { return dir_.path() / "usr"; }
  std::filesystem::path command(const std::string& name) const {
    return prefix() / "bin" / name;
  }

 private:
  ScopedTempDir dir_;
};

}  // namespace borderwright::testing
