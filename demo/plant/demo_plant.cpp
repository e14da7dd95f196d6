// demo_plant: the plant of the demo, a Zor publisher. Publishes plant/pump1, plant/tank1 and
// plant/valve1 once per period with values that move, and now and then with uncertain or bad
// quality, until SIGINT or SIGTERM. The broker comes from ZOR_BROKER.
//
//   demo_plant [--period MS] [--publisher NAME]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "DemoPace.h"
#include "zor.h"

namespace {

int usage() {
  fputs("usage: demo_plant [--period MS] [--publisher NAME]\n"
        "Publishes plant/pump1, plant/tank1 and plant/valve1 every period (default 1000 ms) on ZOR_BROKER.\n",
        stderr);
  return 2;
}

ZorTimestamp now() {
  ZorTimestamp time;
  time.setCurrentTime();
  return time;
}

// One step of the plant: what the three publications carry in cycle `n`.
class Plant {
 public:
  explicit Plant(ZorFactory& factory)
      : factory_(factory),
        pump_(factory.createPublication("plant/pump1", nullptr)),
        tank_(factory.createPublication("plant/tank1", nullptr)),
        valve_(factory.createPublication("plant/valve1", nullptr)) {}

  void step(long n) {
    const ZorTimestamp time = now();
    const double t = static_cast<double>(n);

    std::unique_ptr<ZorData> pump(factory_.createData());
    pump->writeDouble(std::round((1450 + 60 * std::sin(t / 6)) * 10) / 10, "speed");
    pump->writeBool(true, "running");
    pump->writeInt(static_cast<int>(12 + n / 30), "starts");
    pump->writeString("running", "state");
    // Every 10th cycle the speed sensor drifts: uncertain quality.
    if (n % 10 == 9)
      pump_->publishWithQuality(*pump, time, 2, "speed sensor drifting");
    else
      pump_->publish(*pump, time);

    std::unique_ptr<ZorData> tank(factory_.createData());
    tank->writeDouble(std::round((2.5 + 0.6 * std::sin(t / 9)) * 100) / 100, "level");
    tank->writeDouble(std::round((18 + 1.5 * std::cos(t / 13)) * 10) / 10, "temperature");
    // Two cycles out of 15 the level probe fails: bad quality, with the reason.
    if (n % 15 >= 13)
      tank_->publishWithQuality(*tank, time, 0, "level probe fault");
    else
      tank_->publish(*tank, time);

    std::unique_ptr<ZorData> valve(factory_.createData());
    const long phase = n % 20;
    valve->writeInt(static_cast<int>(phase < 10 ? phase * 10 : (20 - phase) * 10), "position");
    valve->writeString(phase < 10 ? "opening" : "closing", "state");
    valve_->publish(*valve, time);
  }

 private:
  ZorFactory& factory_;
  ZorPublication* pump_;
  ZorPublication* tank_;
  ZorPublication* valve_;
};

}  // namespace

int main(int argc, char** argv) {
  long periodMs = 1000;
  std::string publisher = "demo_plant";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    char* end = nullptr;
    if (a == "--period") {
      periodMs = std::strtol(value, &end, 10);
      if (*value == '\0' || *end != '\0' || periodMs < 10 || periodMs > 3600000) return usage();
    } else if (a == "--publisher") {
      publisher = value;
    } else {
      return usage();
    }
  }

  demo::stopOnSignals();

  std::unique_ptr<ZorFactory> factory;
  try {
    factory.reset(Zor::create(publisher.c_str()));
    Plant plant(*factory);
    fprintf(stderr, "demo_plant: publishing plant/pump1, plant/tank1, plant/valve1 every %ld ms on %s\n", periodMs,
            factory->getBrokerDescription());
    auto next = std::chrono::steady_clock::now();
    for (long n = 0; !demo::stopping; ++n) {
      plant.step(n);
      next += std::chrono::milliseconds(periodMs);
      demo::waitUntil(next);
    }
  } catch (const ZorException& e) {
    fprintf(stderr, "demo_plant: %s\n", e.what());
    return 1;
  }
  // Deleting the factory tells subscribers that the plant stopped.
  factory.reset();
  return 0;
}
