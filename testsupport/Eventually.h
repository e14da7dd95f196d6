#pragma once
// The one bounded wait of the tests for a state that sends no event to wait on (another thread's
// flag, another process, a file): `condition` is tried every `every` until it holds or `timeout` has
// passed. True when it held.
#include <chrono>
#include <thread>

namespace testsupport {

template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace testsupport
