#pragma once
#include <cstdint>

// A point in time as signed nanoseconds since 1970-01-01 UTC. A plain value type: copy it freely.
class ZorTimestamp {
 public:
  ZorTimestamp() = default;
  explicit ZorTimestamp(int64_t nanoseconds) : timeNanoseconds(nanoseconds) {}

  // The wall-clock time now (CLOCK_REALTIME), with the clock's full resolution.
  void setCurrentTime();
  void setNanos(int64_t nanoseconds) { timeNanoseconds = nanoseconds; }
  // milliseconds * 1,000,000.
  void setMillis(int64_t milliseconds) { timeNanoseconds = milliseconds * 1000000; }
  int64_t getAsNanos() const { return timeNanoseconds; }
  // nanoseconds / 1,000,000, truncated toward zero.
  int64_t getAsMillis() const { return timeNanoseconds / 1000000; }

  bool operator==(const ZorTimestamp&) const = default;

  int64_t timeNanoseconds = 0;
};
