#include "runtime/bridgeReport.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/RepeatFilter.h"
#include "runtime/ReportText.h"
#include "runtime/ReportWriter.h"

namespace {
// The fixed line of the report that tells of dropped reports.
constexpr int droppedReportsLine = 90;
// How long a lifecycle line waits for a reader that takes nothing before it is dropped like the
// others: a slow reader loses nothing, a stopped one does not stop the bridge for good.
constexpr std::chrono::milliseconds lifecyclePatience{10000};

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

std::string operatorLine(std::string_view text) {
  return utcTimeStamp(std::chrono::system_clock::now()) + " " + std::string(text);
}

// Set once at start, read by every reporting thread.
std::atomic<bool> stampReports{false};
std::atomic<bool> lifecycleReports{true};

// `text` (whole lines) made safe for a terminal line by line, each line stamped when asked.
std::string forStdout(std::string_view text) {
  const bool stamp = stampReports.load(std::memory_order_relaxed);
  const std::string stampText = stamp ? utcTimeStamp(std::chrono::system_clock::now()) + " " : std::string();
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = end == std::string_view::npos ? text : text.substr(0, end + 1);
    out += stampText;
    appendEscapedReport(out, line);
    text.remove_prefix(line.size());
  }
  return out;
}

constexpr size_t defaultBacklog = size_t{1} << 20;
constexpr size_t smallestBacklog = 1024;
constexpr size_t largestBacklog = size_t{1} << 30;

// The backlog of ZORBRIDGE_OUTPUT_BACKLOG, or 0 when it is set to anything but a whole number of
// bytes in range; unset or empty: the default.
size_t readBacklog() {
  const char* set = std::getenv("ZORBRIDGE_OUTPUT_BACKLOG");
  if (!set || !*set) return defaultBacklog;
  const std::string text(set);
  if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const size_t bytes = std::stoull(text);
  return bytes >= smallestBacklog && bytes <= largestBacklog ? bytes : 0;
}

size_t backlogLimit() {
  const size_t bytes = readBacklog();
  return bytes > 0 ? bytes : defaultBacklog;
}

// The two streams with their repeat filters. Made on first use and never destroyed: other threads
// may report while the process ends. The filters are guarded by reportLock.
struct Outputs {
  ReportWriter out{1, backlogLimit(), [](unsigned long n) {
                     return forStdout("ERROR: bridgeReport " + std::to_string(droppedReportsLine) + " " +
                                      std::to_string(n) + " reports dropped: standard output did not take them in time\n");
                   }};
  ReportWriter err{2, backlogLimit(), [](unsigned long n) {
                     return operatorLine("zorbridge: " + std::to_string(n) +
                                         " operator lines dropped: standard error did not take them in time\n");
                   }};
  RepeatFilter outRepeats;
  RepeatFilter errRepeats;

  // Requires: reportLock is held.
  void writeDueSummaries(RepeatFilter::Clock::time_point now) {
    std::vector<RepeatFilter::Summary> due;
    outRepeats.takeDue(now, due);
    for (const auto& summary : due) out.post(forStdout(RepeatFilter::summaryLine(summary)), true);
    due.clear();
    errRepeats.takeDue(now, due);
    for (const auto& summary : due) err.post(operatorLine(escapedReport(RepeatFilter::summaryLine(summary))), true);
  }
};

Outputs& outputs() {
  static Outputs* made = new Outputs;
  return *made;
}
}  // namespace

std::string outputBacklogProblem() {
  if (readBacklog() > 0) return {};
  return "ZORBRIDGE_OUTPUT_BACKLOG '" + std::string(std::getenv("ZORBRIDGE_OUTPUT_BACKLOG")) +
         "' is not a whole number from " + std::to_string(smallestBacklog) + " to " + std::to_string(largestBacklog);
}

ReportSink* setReportSink(ReportSink* sink) {
  std::lock_guard<std::mutex> guard(reportLock());
  ReportSink* replaced = installedSink;
  installedSink = sink;
  return replaced;
}

namespace {
// Requires: nothing of the report unit is locked. `text` is whole lines.
void writeError(const std::string& text, size_t firstLineEnd) {
  std::lock_guard<std::mutex> guard(reportLock());
  if (installedSink) {
    // One call per line, so that a test reads an error and what it is about apart.
    installedSink->write(std::string_view(text).substr(0, firstLineEnd));
    if (firstLineEnd < text.size()) installedSink->write(std::string_view(text).substr(firstLineEnd));
    return;
  }
  Outputs& o = outputs();
  const auto now = RepeatFilter::Clock::now();
  o.writeDueSummaries(now);
  if (o.outRepeats.admit(text, now)) o.out.post(forStdout(text), true);
}

std::string errorPrefix(const char* unit, int line) {
  return "ERROR: " + std::string(unit) + " " + std::to_string(line) + " ";
}
}  // namespace

void reportError(const char* unit, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = errorPrefix(unit, line);
  text += formatted(format, args);
  va_end(args);
  writeError(text, text.size());
}

void reportErrorAbout(const char* unit, int line, int aboutLine, const std::string& about, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = errorPrefix(unit, line);
  text += formatted(format, args);
  va_end(args);
  // The about line must stay a line of its own whatever the message ends with.
  if (text.back() != '\n') text += '\n';
  const size_t firstLineEnd = text.size();
  text += errorPrefix(unit, aboutLine) + about;
  if (text.back() != '\n') text += '\n';
  writeError(text, firstLineEnd);
}

void reportMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);

  // Lifecycle lines are not dropped while the reader takes output: room is waited for before the
  // report lock, so that errors and operator lines of other threads never wait behind this one. Left
  // out when asked, they wait for nothing either.
  const bool written = lifecycleReports.load(std::memory_order_relaxed);
  const std::string escaped = written ? forStdout(text) : std::string();
  Outputs& o = outputs();
  const bool room = written && o.out.waitForRoom(escaped.size(), lifecyclePatience);
  std::lock_guard<std::mutex> guard(reportLock());
  if (installedSink) {
    installedSink->write(text);
    return;
  }
  if (!written) return;
  if (room) o.out.postKept(escaped);
  else o.out.post(escaped, false);
}

void reportOperator(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = "zorbridge: " + formatted(format, args);
  va_end(args);
  if (text.back() != '\n') text += '\n';

  std::lock_guard<std::mutex> guard(reportLock());
  Outputs& o = outputs();
  const auto now = RepeatFilter::Clock::now();
  o.writeDueSummaries(now);
  if (o.errRepeats.admit(text, now)) o.err.post(operatorLine(escapedReport(text)), true);
}

void reportLibraryLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard<std::mutex> guard(reportLock());
  Outputs& o = outputs();
  const auto now = RepeatFilter::Clock::now();
  o.writeDueSummaries(now);
  if (o.errRepeats.admit(text, now)) o.err.post(operatorLine(escapedReport(text)), true);
}

void flushReports() {
  std::lock_guard<std::mutex> guard(reportLock());
  Outputs& o = outputs();
  o.writeDueSummaries(RepeatFilter::Clock::now());
  o.out.wake();
}

bool finishReports(std::chrono::milliseconds timeout) {
  Outputs& o = outputs();
  {
    std::lock_guard<std::mutex> guard(reportLock());
    o.writeDueSummaries(RepeatFilter::Clock::time_point::max());
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const bool out = o.out.drain(timeout);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool err = o.err.drain(std::max(left, std::chrono::milliseconds(0)));
  return out && err;
}

void setReportTimeStamps(bool on) { stampReports.store(on, std::memory_order_relaxed); }

void setLifecycleReports(bool on) { lifecycleReports.store(on, std::memory_order_relaxed); }

void forgetReportRepeats() {
  std::lock_guard<std::mutex> guard(reportLock());
  outputs().outRepeats.clear();
  outputs().errRepeats.clear();
}
