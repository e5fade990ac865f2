#pragma once

// A run, or the end of one, in this process: on real files in a scratch
// directory that the test enters, the console started as for a redirected
// standard output. Afterwards every channel is closed, the directory lock
// given back and the console ended, whatever the test left behind.

#include <gtest/gtest.h>

#include "console/console_flags.h"
#include "console/text_console.h"
#include "host/lock.h"
#include "support/temp_dir.h"
#include "textfile/channel_table.h"

namespace borderwright::testing {

class InProcessRunTest : public ::testing::Test {
 protected:
  void SetUp() override { StartConsole(ConsoleFlags{}); }
  void TearDown() override {
    CloseAllAfterRunError();
    host::UnlockWorkingDirectory();
    EndConsole();
  }

  ScopedTempDir dir_;
};

}  // namespace borderwright::testing
