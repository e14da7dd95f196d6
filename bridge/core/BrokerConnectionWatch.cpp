/*
 * Turns polls into the operator's broker lines. Each poll that is due asks the probe whether the
 * broker is up and how often it has connected, and compares that with the kept state. It then
 * reports a first connection or a return, a loss, or a due reminder. markLost serves both a loss
 * seen directly and one inferred from a changed connection count, and it restarts the reminder
 * back-off. The factory constructor only binds the probe, describer and teller to the factory and
 * reportOperator, then delegates.
 */
#include "core/BrokerConnectionWatch.h"

#include <ZorFactory.h>

#include <algorithm>

#include "core/Metrics.h"
#include "runtime/bridgeReport.h"

BrokerConnectionWatch::BrokerConnectionWatch(ZorFactory& factory, std::string theHint)
    : BrokerConnectionWatch([&factory] { return Look{factory.waitConnected(0), factory.getConnectionCount()}; },
                            [&factory] { return std::string(factory.getBrokerDescription()); },
                            std::move(theHint),
                            [](const std::string& line) { reportOperator("%s", line.c_str()); }, Clock::now()) {}

BrokerConnectionWatch::BrokerConnectionWatch(Probe theProbe, Describer theBroker, std::string theHint,
                                             Teller theTeller, Clock::time_point started)
    : probe(std::move(theProbe)),
      broker(std::move(theBroker)),
      hint(std::move(theHint)),
      tell(std::move(theTeller)),
      awaySince(started),
      nextReminder(started + firstReminder) {}

void BrokerConnectionWatch::poll(Clock::time_point now) {
  // Polls between looks cost only this comparison; nextLook starts at its default value, so the
  // first poll looks.
  if (now < nextLook) return;
  nextLook = now + interval;

  const Look look = probe();
  const bool up = look.up;
  // A changed count while Connected means the link dropped and came back between two looks: the
  // loss is told under the old name, and state becomes Lost, so the branch below tells it back as
  // a return.
  if (state == State::Connected && look.connections != connectionsSeen) markLost(now, connectedTo);
  connectionsSeen = look.connections;
  // The metrics first: whoever reads the line and then scrapes sees the state the line tells.
  if (up && state != State::Connected) {
    metrics::brokerConnected(true, state == State::Lost);
    connectedTo = broker();
    tell((state == State::NeverConnected ? "connected to the broker (" : "broker connection back (") + connectedTo + ")");
    state = State::Connected;
    return;
  }
  if (!up && state == State::Connected) {
    markLost(now, connectedTo);
    return;
  }
  // Example: lost at 0 s, reminders at 10 s, then 30 s (gap 20), 70 s (40), 150 s (80), 310 s
  // (160), 610 s (320 capped to 300), each only when a poll comes.
  if (!up && now >= nextReminder) {
    const auto away = std::chrono::duration_cast<std::chrono::seconds>(now - awaySince).count();
    tell((state == State::NeverConnected ? "no broker connection yet, " : "broker connection still lost, ") +
         std::to_string(away) + " s since " + (state == State::NeverConnected ? "the start" : "the loss") + " (" +
         broker() + (hint.empty() ? "" : "; " + hint) + ")");
    reminderGap = std::min<std::chrono::seconds>(reminderGap * 2, longestReminderGap);
    nextReminder = now + reminderGap;
  }
}

void BrokerConnectionWatch::markLost(Clock::time_point now, const std::string& lost) {
  metrics::brokerConnected(false, false);
  tell("broker connection lost (" + lost + ")");
  state = State::Lost;
  awaySince = now;
  // Every loss restarts the back-off at the first gap, however long the last one grew.
  reminderGap = firstReminder;
  nextReminder = now + reminderGap;
}
