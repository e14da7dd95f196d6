#pragma once
// Tells the operator, on standard error, when the bridge's broker connection is up for the first time,
// when it is lost and when it is back. Standard output is left to the bridge's reports.
//
// Thread: the main loop calls poll(); the factory's own threads keep the connection and are only asked.
#include <chrono>

class ZorFactory;

class BrokerConnectionWatch {
 public:
  // `factory` must outlive the watch.
  explicit BrokerConnectionWatch(ZorFactory& factory);

  // Looks at the connection at most once per interval and writes a line when it has changed.
  void poll(std::chrono::steady_clock::time_point now);

 private:
  enum class State { NeverConnected, Connected, Lost };
  static constexpr std::chrono::milliseconds interval{100};

  ZorFactory& factory;
  State state = State::NeverConnected;
  std::chrono::steady_clock::time_point nextLook{};
};
