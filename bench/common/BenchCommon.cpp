/*
 * Picks percentiles by index into sorted samples, and prints one figure beside its baseline with
 * their ratio and, when a requirement is given, whether it was met.
 */
#include "BenchCommon.h"

#include <algorithm>

namespace bench {

double percentileOfSorted(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // The index is truncated and clamped to the last sample: with 1000 samples, p = 0.99 gives index
  // 990 and p = 1 gives 1000, clamped to 999.
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  return percentileOfSorted(samples, p);
}

void ratioLine(const char* what, double value, const char* unit, const char* baselineName, double baseline,
               const char* requirement, bool met, FILE* to) {
  std::fprintf(to, "%-52s %12.3f %-6s | %-40s %12.3f | ratio %7.3f", what, value, unit, baselineName, baseline,
               ratio(value, baseline));
  if (requirement) std::fprintf(to, " | %s: %s", requirement, met ? "met" : "NOT MET");
  std::fprintf(to, "\n");
  std::fflush(to);
}

}  // namespace bench
