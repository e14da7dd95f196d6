#pragma once
// The command line of bexdiag, read before anything needs a display: help and version are answered
// without one, and an option it does not know ends the program with the usage. Options of the
// windowing toolkit (-platform NAME, -style NAME, ...) are left for it. Pure; no Qt.
#include <string>
#include <vector>

namespace diag {

struct ProgramOptions {
  enum class Ask { Run, Help, Version, Wrong };
  Ask ask = Ask::Run;
  std::string screenshot;     // --screenshot FILE
  int afterMs = 4000;         // --after MS
  std::string problem;        // for Wrong: what was wrong, for the person
  bool platformGiven = false; // -platform NAME: the toolkit is told where to draw
};

ProgramOptions parseProgramOptions(const std::vector<std::string>& arguments);
// What --help prints.
std::string programUsage();

}  // namespace diag
