/*
 * Routes the simulation's own lines to a sink set at run time, or to standard error when none is
 * set.
 */
#include "SimLines.h"

#include <atomic>
#include <cstdio>

namespace pvsssim {
namespace {
std::atomic<LineSink> sink{nullptr};
}

void setLineSink(LineSink s) { sink.store(s); }

void writeLine(const std::string& line) {
  if (LineSink s = sink.load()) {
    s(line);
    return;
  }
  fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace pvsssim
