#pragma once
// Tells the operator, on standard error, when the bridge's broker connection is up for the first time,
// when it is lost and when it is back, and, while it is away, reminds at a falling rate how long it has
// been away and which broker: 10 s after the loss (or the start), then after twice as long each time,
// at most every 5 minutes. Keeps the broker metrics (connected, reconnects) in step.
//
// Thread: the main loop calls poll(); the factory's own threads keep the connection and are only asked.
#include <chrono>
#include <functional>
#include <string>

class ZorFactory;

class BrokerConnectionWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether the broker is connected now, and how many times it has been connected so far; must not wait.
  struct Look {
    bool up = false;
    unsigned long connections = 0;
  };
  using Probe = std::function<Look()>;
  // Names the broker as it stands now (the node in use moves on a fail-over).
  using Describer = std::function<std::string()>;
  // Receives each operator line (without "zorbridge: " and the time stamp).
  using Teller = std::function<void(const std::string&)>;

  // `factory` must outlive the watch; lines go to reportOperator. `hint` is added to the reminders
  // (which files the connection uses, say), since a connection that never comes up is often theirs.
  BrokerConnectionWatch(ZorFactory& factory, std::string hint);
  BrokerConnectionWatch(Probe probe, Describer broker, std::string hint, Teller tell, Clock::time_point started);

  // Looks at the connection at most once per interval and writes a line when it has changed or a
  // reminder is due. A connection lost and made again between two looks (a quick fail-over to another
  // node) is told as lost (naming the node that was lost) and back all the same.
  void poll(Clock::time_point now);

  static constexpr std::chrono::seconds firstReminder{10};
  static constexpr std::chrono::seconds longestReminderGap{300};

 private:
  enum class State { NeverConnected, Connected, Lost };
  static constexpr std::chrono::milliseconds interval{100};

  // `lost`: the broker as it stood while connected.
  void markLost(Clock::time_point now, const std::string& lost);

  Probe probe;
  Describer broker;
  const std::string hint;
  Teller tell;
  State state = State::NeverConnected;
  unsigned long connectionsSeen = 0;
  // The broker last told as connected: after a quick fail-over the factory already names the next.
  std::string connectedTo;
  Clock::time_point nextLook{};
  Clock::time_point awaySince;
  Clock::time_point nextReminder;
  std::chrono::seconds reminderGap = firstReminder;
};
