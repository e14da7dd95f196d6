/*
 * Builds the standard process families on each call by reading /proc: the boot time from
 * /proc/stat, CPU time, start time and resident size from /proc/self/stat, and the descriptor
 * count from /proc/self/fd. The parsers take the text and the system values as arguments, and
 * readProcessSample feeds them the live system's. processFamilies always emits the build
 * information and adds the process families only when the sample could be read.
 */
#include "core/ProcessMetrics.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "zbVersion.h"

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

namespace {
// A file that cannot be opened yields an empty string, which the parsers reject.
std::string readFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts names not starting with '.', which skips "." and ".."; 0 when the directory cannot be
// opened.
double countOpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  double count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the one opendir holds
}

MetricFamily one(const char* name, const char* help, MetricType type, double value,
                   std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  if (type == MetricType::Counter)
    m.counter.value = value;
  else
    m.gauge.value = value;
  return MetricFamily{name, help, type, {m}};
}
}  // namespace

bool parseProcessStat(std::string_view stat, long clockTicks, long pageSize, double bootTime, ProcessSample& sample) {
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  const size_t close = stat.rfind(')');
  // A clockTicks of 0 or less, as a failed sysconf gives, is rejected before anything is divided
  // by it.
  if (close == std::string_view::npos || clockTicks <= 0) return false;
  std::istringstream fields{std::string(stat.substr(close + 1))};
  // Field 3 (state) is the first after the name; utime is 14, stime 15, starttime 22, rss 24.
  std::string field;
  unsigned long long utime = 0, stime = 0, starttime = 0;
  long long rss = 0;
  for (int number = 3; number <= 24; ++number) {
    if (!(fields >> field)) return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
    if (number == 14) utime = value;
    if (number == 15) stime = value;
    if (number == 22) starttime = value;
    if (number == 24) rss = std::strtoll(field.c_str(), &end, 10);
    // Fields 3 to 13 are only skipped; from 14 on each must be a whole number, so "150x" fails the
    // parse.
    if (number >= 14 && *end != '\0') return false;
  }
  // Example: utime 150 and stime 50 at 100 ticks per second give 2.0 CPU seconds; rss 1000 pages
  // of 4096 bytes give 4096000 bytes.
  sample.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(clockTicks);
  sample.startTimeSeconds = bootTime + static_cast<double>(starttime) / static_cast<double>(clockTicks);
  sample.residentBytes = static_cast<double>(rss) * static_cast<double>(pageSize);
  return true;
}

bool parseBootTime(std::string_view procStat, double& bootTime) {
  std::istringstream lines{std::string(procStat)};
  std::string line;
  while (std::getline(lines, line)) {
    // Matches lines beginning with "btime "; the first such line wins, and a number that does not
    // parse gives 0 yet still returns true.
    if (line.rfind("btime ", 0) != 0) continue;
    bootTime = std::strtod(line.c_str() + 6, nullptr);
    return true;
  }
  return false;
}

bool readProcessSample(ProcessSample& sample) {
  double bootTime = 0;
  if (!parseBootTime(readFile("/proc/stat"), bootTime)) return false;
  if (!parseProcessStat(readFile("/proc/self/stat"), sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE), bootTime, sample))
    return false;
  sample.openDescriptors = countOpenDescriptors();
  return true;
}

std::vector<MetricFamily> processFamilies() {
  std::vector<MetricFamily> out;
  // Emitted before /proc is read, so it appears even when the sample fails.
  out.push_back(one("zorbridge_build_info", "The bridge's version; always 1", MetricType::Gauge, 1,
                      {{"version", ZB_VERSION}}));
  ProcessSample s;
  if (!readProcessSample(s)) return out;
  out.push_back(one("process_cpu_seconds_total", "User and system CPU time spent, in seconds", MetricType::Counter,
                      s.cpuSeconds));
  out.push_back(one("process_resident_memory_bytes", "Resident memory size in bytes", MetricType::Gauge,
                      s.residentBytes));
  out.push_back(one("process_open_fds", "Open file descriptors", MetricType::Gauge, s.openDescriptors));
  out.push_back(one("process_start_time_seconds", "Start time of the process since 1970, in seconds",
                      MetricType::Gauge, s.startTimeSeconds));
  return out;
}
