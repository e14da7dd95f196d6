// demo_operator: the SCADA side of the demo, an operator changing set points and raising alarms
// through the control port of the manager that holds the demo project. Once per period it writes
// line1.flow, and now and then line1.mode, line1.enabled and the alarms; every 20th period it marks
// line1.flow invalid for one period. Ends on SIGINT or SIGTERM, or when the manager goes away.
//
//   demo_operator -portfile FILE [--period MS]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/ControlClient.h"
#include "DemoPace.h"

namespace {

int usage() {
  fputs("usage: demo_operator -portfile FILE [--period MS]\n"
        "Changes line1 and alarms of the demo project through its control port every period (default 1000 ms).\n",
        stderr);
  return 2;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

const char* const alarmTexts[] = {"filter pressure high", "door open in hall 2", "pump1 vibration",
                                  "tank1 level low"};

// One period of the operator's work, cycle `n`.
void step(ControlClient& port, long n) {
  const double flow = std::round((20 + 5 * std::sin(static_cast<double>(n) / 4)) * 100) / 100;
  port.set("line1.flow", std::to_string(flow));
  if (n % 20 == 19) port.set("line1.flow:_original.._exp_inv", "true");
  if (n % 20 == 0 && n > 0) port.set("line1.flow:_original.._exp_inv", "false");
  if (n % 5 == 0) port.set("line1.mode", std::to_string(1 + (n / 5) % 3));
  if (n % 12 == 0) port.set("line1.enabled", (n / 12) % 2 ? "false" : "true");
  if (n % 3 == 0) {
    port.set("alarms.count", std::to_string(n / 3));
    port.set("alarms.text", quoted(alarmTexts[(n / 3) % 4]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string portFile;
  long periodMs = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    char* end = nullptr;
    if (a == "-portfile") {
      portFile = value;
    } else if (a == "--period") {
      periodMs = std::strtol(value, &end, 10);
      if (*value == '\0' || *end != '\0' || periodMs < 10 || periodMs > 3600000) return usage();
    } else {
      return usage();
    }
  }
  if (portFile.empty()) return usage();

  demo::stopOnSignals();

  try {
    ControlClient port(portFile, std::chrono::seconds(30));
    fprintf(stderr, "demo_operator: changing line1 and alarms every %ld ms\n", periodMs);
    auto next = std::chrono::steady_clock::now();
    for (long n = 0; !demo::stopping; ++n) {
      step(port, n);
      next += std::chrono::milliseconds(periodMs);
      demo::waitUntil(next);
    }
  } catch (const ControlClient::Error& e) {
    if (demo::stopping) return 0;
    fprintf(stderr, "demo_operator: %s\n", e.what());
    return 1;
  }
  return 0;
}
