#pragma once
// Keeps a flood of one identical report from filling a disk: a text that comes again within a second
// of its last occurrence is held back and counted, and so is every further occurrence until ten
// seconds after the one that was written; then a summary is due ("... repeated N times in the last
// 10 s") and the next occurrence is written again. A text repeated less often than once a second is
// always written. At most `capacity` texts are followed at once; past that a text is written unfiltered.
//
// Not thread-safe: its owner's lock guards it. Times come from the caller, so tests choose them.
#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class RepeatFilter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds window{10};
  static constexpr std::chrono::seconds burst{1};

  explicit RepeatFilter(size_t capacity = 4096) : capacity(capacity) {}

  // Whether `text`, occurring at `now`, is to be written. Call takeDue(now) first, so that a closed
  // window's summary comes before the text that opens the next one.
  bool admit(const std::string& text, Clock::time_point now);

  // One held-back text and how often it was held back.
  struct Summary {
    std::string text;
    unsigned long count;
  };
  // Appends the summaries of the windows closed by `now` (all of them for Clock::time_point::max())
  // and forgets those windows.
  void takeDue(Clock::time_point now, std::vector<Summary>& due);

  // Forgets every window without a summary.
  void clear();

  // The summary line of `summary` as written: the text without its line end, then the count.
  static std::string summaryLine(const Summary& summary);

 private:
  struct Window {
    Clock::time_point ends;
    Clock::time_point lastSeen;
    unsigned long heldBack = 0;
  };

  const size_t capacity;
  std::unordered_map<std::string, Window> windows;
  // No window ends before this; saves a look at every window on every call.
  Clock::time_point earliestEnd = Clock::time_point::max();
};
