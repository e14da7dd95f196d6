/*
 * Normalises milliseconds into 0..999 by moving whole seconds, reads the real-time clock truncated
 * to milliseconds, and compares and formats both parts together.
 */
#include "TimeVar.h"

#include <ctime>

#include "ValueText.h"

TimeVar::TimeVar() { setCurrentTime(); }

void TimeVar::setValue(long long seconds, long long milliSeconds) {
  // Floor division keeps 0 <= ms < 1000 for negative inputs too.
  long long carry = milliSeconds / 1000;
  // Example (5, -1): carry 0 and ms -1, so ms becomes 999 and carry -1, giving 4 s 999 ms.
  long long ms = milliSeconds % 1000;
  if (ms < 0) {
    ms += 1000;
    carry -= 1;
  }
  seconds_ = seconds + carry;
  milliSeconds_ = static_cast<int>(ms);
}

void TimeVar::setCurrentTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  seconds_ = ts.tv_sec;
  milliSeconds_ = static_cast<int>(ts.tv_nsec / 1000000);
}

bool TimeVar::isEqual(const Variable& other) const {
  if (other.isA() != TIME_VAR) return false;
  const auto& t = static_cast<const TimeVar&>(other);
  return t.seconds_ == seconds_ && t.milliSeconds_ == milliSeconds_;
}

CharString TimeVar::formatValue() const { return CharString(pvsssim::formatTime(seconds_, milliSeconds_)); }
