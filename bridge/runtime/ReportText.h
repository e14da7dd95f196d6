#pragma once
// The text forms of the bridge's output: what makes a report safe on an operator's terminal, and the
// time stamp of an operator line. Plain functions, callable from any thread.
#include <chrono>
#include <string>
#include <string_view>

// Appends `text` to `out` with control bytes, DEL and every byte that is not part of well-formed UTF-8
// written as `\xHH` (upper-case hex, as the control port writes them). A line break that ends the
// text stays; one inside it is escaped as well, so one report is always one line.
void appendEscapedReport(std::string& out, std::string_view text);
std::string escapedReport(std::string_view text);

// "2026-12-13T10:02:31.123Z": UTC, milliseconds.
std::string utcTimeStamp(std::chrono::system_clock::time_point when);
