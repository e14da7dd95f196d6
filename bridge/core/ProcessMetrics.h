#pragma once
// What a Prometheus user expects of any process beside the bridge's own metrics: the standard process
// families (resident memory, CPU seconds, open descriptors, start time), read from /proc when
// scraped, and `zorbridge_build_info{version}`. prometheus-cpp has no process collector of its own.
//
// Thread: any; nothing is kept between calls.
#include <prometheus/metric_family.h>

#include <string_view>
#include <vector>

struct ProcessSample {
  double residentBytes = 0;
  double cpuSeconds = 0;         // user and system time
  double startTimeSeconds = 0;   // since 1970
  double openDescriptors = 0;
};

// Reads /proc/self/stat (`stat`) given the clock ticks per second, the page size and the boot time
// (seconds since 1970). False when the text is not a stat line.
bool parseProcessStat(std::string_view stat, long clockTicks, long pageSize, double bootTime, ProcessSample& sample);
// The boot time from the text of /proc/stat ("btime N"); false when it has none.
bool parseBootTime(std::string_view procStat, double& bootTime);
// This process now; false when /proc cannot be read (the families are then left out).
bool readProcessSample(ProcessSample& sample);

// The process families and the build information, as a scrape sees them.
std::vector<prometheus::MetricFamily> processFamilies();
