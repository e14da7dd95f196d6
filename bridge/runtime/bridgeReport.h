#pragma once
// The bridge's reports on standard output. An error is "ERROR:", then " <unit> <line> ", then the
// message; the unit and line are the fixed ones each message is known by, not this file's.
// Lifecycle messages ("Created subscription to ...") carry no prefix. Every report is written whole
// under one process-wide lock and flushed, so a pipe sees it at once and two threads' reports never
// interleave. Callable from any thread; never holds any other lock of the bridge.

void reportError(const char* unit, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void reportMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
