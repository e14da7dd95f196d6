/*
 * Each new text opens a window and passes. A repeat inside the window passes only while none has
 * been held back and it comes at least `burst` after the previous sighting. Counts of held-back
 * repeats are handed out when windows end.
 */
#include "runtime/RepeatFilter.h"

#include <algorithm>

bool RepeatFilter::admit(const std::string& text, Clock::time_point now) {
  auto found = windows.find(text);
  if (found == windows.end()) {
    // At capacity, new texts pass untracked.
    if (windows.size() >= capacity) return true;
    windows.emplace(text, Window{now + window, now, 0});
    earliestEnd = std::min(earliestEnd, now + window);
    return true;
  }
  Window& open = found->second;
  // Once one repeat is held back, every later one in the window is held back too.
  const bool holdBack = open.heldBack > 0 || now - open.lastSeen < burst;
  open.lastSeen = now;
  if (holdBack) ++open.heldBack;
  return !holdBack;
}

void RepeatFilter::takeDue(Clock::time_point now, std::vector<Summary>& due) {
  // earliestEnd lets takeDue skip the scan until some window can have ended.
  if (now < earliestEnd) return;
  earliestEnd = Clock::time_point::max();
  for (auto it = windows.begin(); it != windows.end();) {
    if (it->second.ends <= now) {
      if (it->second.heldBack > 0) due.push_back({it->first, it->second.heldBack});
      it = windows.erase(it);
    } else {
      earliestEnd = std::min(earliestEnd, it->second.ends);
      ++it;
    }
  }
}

void RepeatFilter::clear() {
  windows.clear();
  earliestEnd = Clock::time_point::max();
}

std::string RepeatFilter::summaryLine(const Summary& summary) {
  std::string line = summary.text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  line += " ... repeated " + std::to_string(summary.count) + " times in the last " +
          std::to_string(window.count()) + " s\n";
  return line;
}
