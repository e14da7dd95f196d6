#pragma once
// The bridge's reports on standard output and its operator lines on standard error.
//
// A report on standard output is in the system's form: an error is "ERROR:", then " <unit> <line> ",
// then the message; the unit and line are the fixed ones each message is known by, not this file's.
// Lifecycle messages ("Created subscription to ...") carry no prefix. An operator line on standard
// error is "<UTC time stamp> zorbridge: <text>".
//
// What the output guarantees:
// - Order and wholeness: every report is formatted whole under one process-wide lock, so two
//   threads' reports never interleave and keep the order in which they were made.
// - A writer thread per stream writes; a reporting thread appends to a bounded backlog (1 MiB per
//   stream, or ZORBRIDGE_OUTPUT_BACKLOG bytes). Errors and operator lines never wait for the reader:
//   when it does not keep up, those past the bound are dropped and counted, and once output is taken
//   again a line tells how many. A lifecycle message is never dropped while the reader takes output:
//   its thread waits for room (a large list is applied no faster than standard output takes its
//   lines); only a reader that has taken nothing for ten seconds loses lifecycle messages too.
// - Safe on a terminal: control bytes, DEL and bytes that are not UTF-8 are written as \xHH (names from
//   the configuration included); the line break that ends a report stays.
// - Bounded under floods: an identical error or operator line that comes again within a second is
//   held back until ten seconds after it was written, then summarised once ("... repeated N times in
//   the last 10 s"); the first occurrence is written as it stands.
// - Time stamps and quiet lists, when asked: each line on standard output can begin with its UTC time
//   stamp, and the lifecycle messages can be left out (setReportTimeStamps, setLifecycleReports).
// - Errors and operator lines are passed to the writer at once; lifecycle messages, which come by the
//   ten thousand when a large list is applied, wait for flushReports(), which the main loop calls on
//   every pass (or a fifth of a second at most); the writer is woken only when something waits.
// Callable from any thread; never holds any other lock of the bridge.
//
// A test may install a ReportSink, which then receives every report (unescaped, unfiltered) instead
// of standard output; standard output itself is never redirected, so a test framework's own messages
// are never lost.
#include <chrono>
#include <string>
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

// What is wrong with ZORBRIDGE_OUTPUT_BACKLOG (a whole number of bytes, 1024 to 1 GiB; unset: 1 MiB),
// or "" when nothing is. The streams take the default when it is wrong; the program is to refuse to
// start.
std::string outputBacklogProblem();

void reportError(const char* unit, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
// An error, then a line of its own in the same form (`aboutLine`, its own fixed number) that says what
// the error is about: which element, publication, types. The error line stays as it always was, for
// whatever reads it. The two are one report to the repeat filter, so the same error about two
// different things is never merged into one summary.
void reportErrorAbout(const char* unit, int line, int aboutLine, const std::string& about, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void reportMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An operator line on standard error; "zorbridge: " and the time stamp are put in front, and a line
// break at the end when the text has none.
void reportOperator(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line of a library the bridge uses (its own prefix included, no line end) on standard error, as
// an operator line: time-stamped, escaped, repeats held back. Never waits for the reader.
void reportLibraryLine(std::string_view line);
// Passes the lifecycle messages still waiting to the writer, and any repeat summaries now due.
void flushReports();
// Before the process ends: writes the summaries still open and waits up to `timeout` for both
// streams to take what is queued. True when everything was written.
bool finishReports(std::chrono::milliseconds timeout);
// Whether every line on standard output begins with its UTC time stamp, as operator lines do
// ("2026-12-13T10:02:31.123Z "), taken when the report is made. Off by default.
void setReportTimeStamps(bool on);
// Whether lifecycle messages ("Created ...", "Destroyed ...") are written at all; on by default. Errors
// and operator lines are always written.
void setLifecycleReports(bool on);

// For tests: forgets which texts were seen, so a text repeated from an earlier test is written.
void forgetReportRepeats();
