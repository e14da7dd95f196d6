#pragma once
#include <string>
#include <string_view>

// Where the simulated project's own lines go ("pvss: ..."): standard error, unless the program sets
// a sink. The control port's thread writes lines too, so a program whose standard error may stall
// sets a sink that never waits for a reader.
namespace pvsssim {

// Receives one whole line without its line end; may be called on any thread of the simulation.
using LineSink = void (*)(std::string_view line);

// Set once, before the manager is built; nullptr goes back to standard error.
void setLineSink(LineSink sink);

void writeLine(const std::string& line);

}  // namespace pvsssim
