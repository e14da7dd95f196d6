#pragma once
// The demo programs' shared way of running: once per period until SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace demo {

// Set by SIGINT and SIGTERM once stopOnSignals() has run.
inline std::atomic<bool> stopping{false};

inline void stopOnSignals() {
  struct sigaction action {};
  action.sa_handler = [](int) { stopping = true; };
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Waits until `next` or a stop signal. The period is the program's pace, not a synchronisation.
inline void waitUntil(std::chrono::steady_clock::time_point next) {
  while (!stopping && std::chrono::steady_clock::now() < next)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        next - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
}

}  // namespace demo
