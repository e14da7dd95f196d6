#include "core/BrokerConnectionWatch.h"

#include <ZorFactory.h>

#include <cstdio>

BrokerConnectionWatch::BrokerConnectionWatch(ZorFactory& theFactory) : factory(theFactory) {}

void BrokerConnectionWatch::poll(std::chrono::steady_clock::time_point now) {
  if (now < nextLook) return;
  nextLook = now + interval;

  const bool up = factory.waitConnected(0);
  const char* change = nullptr;
  if (up && state == State::NeverConnected)
    change = "connected to the broker";
  else if (up && state == State::Lost)
    change = "broker connection back";
  else if (!up && state == State::Connected)
    change = "broker connection lost";
  if (up)
    state = State::Connected;
  else if (state == State::Connected)
    state = State::Lost;
  if (change) {
    std::fprintf(stderr, "zorbridge: %s (%s)\n", change, factory.getBrokerDescription());
    std::fflush(stderr);
  }
}
