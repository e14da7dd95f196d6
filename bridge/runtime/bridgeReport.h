#pragma once
// The bridge's reports on standard output. An error is "ERROR:", then " <unit> <line> ", then the
// message; the unit and line are the fixed ones each message is known by, not this file's.
// Lifecycle messages ("Created subscription to ...") carry no prefix. Everything is written under one
// process-wide lock, so two threads' reports never interleave. An error is flushed at once, so a pipe
// sees it (and every message before it) at once. Lifecycle messages come by the ten thousand when a
// large list is applied, and a write of its own each would cost more than making the objects they
// tell of: they stay in the standard output's buffer until the next error or flushReports(), which the
// main loop calls on every pass. Callable from any thread; never holds any other lock of the bridge.
//
// A test may install a ReportSink, which then receives every report instead of standard output;
// standard output itself is never redirected, so a test framework's own messages are never lost.
#include <string_view>

// Receives the reports while installed: one call per report with its whole text, under the report
// lock (so calls never overlap and come in report order). Must not report itself.
class ReportSink {
 public:
  virtual void write(std::string_view report) = 0;

 protected:
  ~ReportSink() = default;
};

// Installs `sink` (null: standard output again) and returns the one it replaces. Waits for a report
// being written, so once it returns no report reaches the replaced sink.
ReportSink* setReportSink(ReportSink* sink);

void reportError(const char* unit, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void reportMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes out the lifecycle messages still in the buffer.
void flushReports();
