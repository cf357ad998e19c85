// Waiting for a condition in a test: polled every 10 ms up to a limit, so a
// test never hangs and never sleeps longer than it must.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// True as soon as `pred` holds; false when it still does not at `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace test_support
