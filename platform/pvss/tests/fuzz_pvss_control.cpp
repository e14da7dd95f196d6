// libFuzzer target: any bytes, cut into lines, are requests of one control-port session on a small
// project; each is answered with an OK or ERR line and nothing crashes, leaks or misbehaves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ControlProtocol.h"
#include "sim/SimulatedProject.h"

namespace {
const char* const kProject = R"(
type Pump
  speed float
  count int
  name text
  flags dyn_int
  at time
end
type Names dyn_text
dp pump1 Pump
dp list Names
value pump1.speed 1.5
value list ["pump1.speed", "a\x1Ab"]
address pump1.count "ZOR" "pub\x1Atag"
)";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string error;
  // The same project for every input: requests may create, delete and change datapoints.
  if (!pvsssim::SimulatedProject::instance().loadText(kProject, "fuzz.dpl", error)) __builtin_trap();
  std::vector<std::string> replies;
  {
    pvsssim::ControlSession session([](std::string) {});
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      replies.clear();
      const bool goOn = session.handleLine(text.substr(start, end - start), replies);
      if (replies.empty() || (replies.back().rfind("OK", 0) != 0 && replies.back().rfind("ERR", 0) != 0))
        __builtin_trap();
      if (!goOn) break;
      start = end + 1;
    }
  }
  return 0;
}
