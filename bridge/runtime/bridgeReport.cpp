#include "runtime/bridgeReport.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex& reportLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void reportError(const char* unit, int line, const char* format, ...) {
  std::lock_guard<std::mutex> guard(reportLock());
  std::fputs("ERROR:", stdout);
  std::printf(" %s %i ", unit, line);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

void reportMessage(const char* format, ...) {
  std::lock_guard<std::mutex> guard(reportLock());
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

void flushReports() {
  std::lock_guard<std::mutex> guard(reportLock());
  std::fflush(stdout);
}
