#include "BenchCommon.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace bench {

double percentileOfSorted(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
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
  recordRow(what, value, unit, baselineName, baseline, requirement, met);
}

namespace {
// Tabs and line breaks would break the row apart.
std::string field(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}
}  // namespace

void recordRow(const char* what, double value, const char* unit, const char* baselineName, double baseline,
               const char* requirement, bool met) {
  const char* path = std::getenv("ZB_BENCH_RESULTS");
  if (!path || !*path) return;
  // Appended in one write, so rows of benchmarks that run at once do not interleave.
  char line[2048];
  int n = std::snprintf(line, sizeof line, "%s\t%s\t%.6g\t%s\t%s\t%.6g\t%.6g\t%s\t%s\n",
                        field(program_invocation_short_name).c_str(), field(what).c_str(), value,
                        field(unit).c_str(), field(baselineName).c_str(), baseline, ratio(value, baseline),
                        field(requirement).c_str(), requirement ? (met ? "met" : "not met") : "");
  if (n <= 0) return;
  if (FILE* out = std::fopen(path, "a")) {
    std::fwrite(line, 1, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1), out);
    std::fclose(out);
  }
}

}  // namespace bench
