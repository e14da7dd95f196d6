/*
 * Sets the time stamp to wall-clock nanoseconds since the Unix epoch.
 */
#include "ZorTimestamp.h"

#include <time.h>

void ZorTimestamp::setCurrentTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  timeNanoseconds = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
