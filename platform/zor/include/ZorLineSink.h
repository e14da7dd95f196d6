#pragma once
#include <string_view>

// Receives the library's own lines (a broker lost and back, a message dropped, a listener that
// threw). Installed for the whole process with Zor::setLineSink. Called on the library's delivery
// and connection threads, one call at a time; each line is whole, without its line end, already
// escaped (control bytes, DEL and bytes that are not UTF-8 written as \xHH), at most a few hundred
// bytes long, and limited in number per kind of line. The sink must return at once and never wait
// for a reader: a stalled output would otherwise stall the data path.
class ZorLineSink {
 public:
  virtual void line(std::string_view text) = 0;

 protected:
  ~ZorLineSink() = default;
};
