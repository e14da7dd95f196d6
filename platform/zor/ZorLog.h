#pragma once
// Internal: the one way the library says something. A line is escaped, cut to maxLineBytes, counted
// against its kind (`kind` groups lines that may come in floods, such as the malformed messages of one
// publication: at most linesPerWindow of a kind per window; the rest are held back and their number
// is told with the next line of the kind that is let through), and handed to the process's sink. The
// default sink queues lines for an output thread of their own that writes them to standard error, so
// no delivery or connection thread ever waits for a reader of standard error.
//
// Thread: any. One lock guards the sink, the counts and the default sink's hand-over; it is a leaf
// and is held while the sink runs, so sink calls never overlap.
#include <chrono>
#include <string>
#include <string_view>

class ZorLineSink;

namespace ZorLog {
constexpr size_t maxLineBytes = 600;
constexpr int linesPerWindow = 5;
constexpr std::chrono::seconds window{10};
// Kinds followed at once; past that, lines of new kinds share one count.
constexpr size_t maxKinds = 512;

// `text` without "zor: " and without a line end.
void line(std::string_view kind, std::string_view text);
ZorLineSink* setSink(ZorLineSink* sink);
// Waits up to `timeout` until the default sink has written what it was given; true when it has.
bool drainDefault(std::chrono::milliseconds timeout);
// `text` with control bytes, DEL and bytes that are not well-formed UTF-8 as \xHH; no longer than
// `limit` bytes, a cut marked with "...".
std::string escaped(std::string_view text, size_t limit);
// For tests: forgets the counts of every kind.
void forgetCounts();
}  // namespace ZorLog
