#pragma once

// A test of channels on the real file system: a scratch directory that the
// test works in, and afterwards every channel closed (new replacement files
// removed) and the block size back to the run's own, whatever the test left.

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "textfile/channel.h"
#include "textfile/channel_table.h"

namespace borderwright::testing {

class ChannelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseAllAfterRunError();
    SetChannelBlockSize(DefaultChannelBlockSize());
  }

  ScopedTempDir dir_;
};

}  // namespace borderwright::testing
