#include "runtime/bridgeReport.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::mutex& reportLock() {
  static std::mutex lock;
  return lock;
}

// Guarded by reportLock. Null in production: reports go to standard output.
ReportSink* installedSink = nullptr;

std::string formatted(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size <= 0) return {};
  std::string text(static_cast<size_t>(size), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}
}  // namespace

ReportSink* setReportSink(ReportSink* sink) {
  std::lock_guard<std::mutex> guard(reportLock());
  ReportSink* replaced = installedSink;
  installedSink = sink;
  return replaced;
}

void reportError(const char* unit, int line, const char* format, ...) {
  std::lock_guard<std::mutex> guard(reportLock());
  va_list args;
  va_start(args, format);
  if (installedSink) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, " %i ", line);
    installedSink->write(std::string("ERROR: ") + unit + prefix + formatted(format, args));
  } else {
    std::fputs("ERROR:", stdout);
    std::printf(" %s %i ", unit, line);
    std::vprintf(format, args);
    std::fflush(stdout);
  }
  va_end(args);
}

void reportMessage(const char* format, ...) {
  std::lock_guard<std::mutex> guard(reportLock());
  va_list args;
  va_start(args, format);
  if (installedSink)
    installedSink->write(formatted(format, args));
  else
    std::vprintf(format, args);
  va_end(args);
}

void flushReports() {
  std::lock_guard<std::mutex> guard(reportLock());
  std::fflush(stdout);
}
