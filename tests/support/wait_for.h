#pragma once

// Waiting for something another process does, without a fixed sleep: the
// condition is looked at again and again until it holds or time runs out.

#include <chrono>
#include <functional>
#include <thread>

namespace borderwright::testing {

/// Waits up to `limit` for `condition`, looking every `interval`; returns
/// whether it came true.
inline bool WaitFor(
    const std::function<bool()>& condition,
    std::chrono::milliseconds limit = std::chrono::seconds(20),
    std::chrono::milliseconds interval = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace borderwright::testing
