#pragma once
// What every benchmark shares: its clock and durations in seconds, percentiles of samples, and the
// ratio line that prints a figure beside its baseline measured in the same run. Plain functions;
// printing is from the benchmark's main thread.
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double seconds(Clock::time_point from, Clock::time_point to) { return seconds(to - from); }

// The sample at fraction `p` (0..1) of the sorted samples (index p * n, the last for p = 1); 0 when
// there are none.
double percentile(std::vector<double> samples, double p);
// The same, of samples sorted already.
double percentileOfSorted(const std::vector<double>& sorted, double p);

// value / baseline; 0 without a baseline.
inline double ratio(double value, double baseline) { return baseline > 0 ? value / baseline : 0.0; }

// One figure beside its baseline:
//   what  value unit | baseline's name  baseline | ratio r [| requirement: met]
// `requirement` null leaves out the last part. Flushed, so a slow benchmark shows its figures as it goes.
void ratioLine(const char* what, double value, const char* unit, const char* baselineName, double baseline,
               const char* requirement = nullptr, bool met = true, FILE* to = stdout);

}  // namespace bench
