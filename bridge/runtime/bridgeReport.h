#pragma once
// The bridge's reports on standard output. An error is "ERROR:", then " <unit> <line> ", then the
// message; the unit and line are the fixed ones each message is known by, not this file's.
// Lifecycle messages ("Created subscription to ...") carry no prefix. Everything is written under one
// process-wide lock, so two threads' reports never interleave. An error is flushed at once, so a pipe
// sees it (and every message before it) at once. Lifecycle messages come by the ten thousand when a
// large list is applied, and a write of its own each would cost more than making the objects they
// tell of: they stay in the standard output's buffer until the next error or flushReports(), which the
// main loop calls on every pass. Callable from any thread; never holds any other lock of the bridge.

void reportError(const char* unit, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void reportMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes out the lifecycle messages still in the buffer.
void flushReports();
