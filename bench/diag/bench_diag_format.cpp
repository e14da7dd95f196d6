// bench_diag_format: how long a data window takes to turn one 64 KiB delivery into its lines, in the
// hex dump and in each numeric format, against a plain snprintf loop writing lines of the same shape
// into the same kind of text (the baseline). Target: at most 2.0 times the baseline.
//   bench_diag_format [--rounds N]
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "common/BenchCommon.h"
#include "dataFormat.h"

namespace {

using bench::Clock;

template <class T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The baseline: one snprintf per line, appended with a line break.
std::string snprintfLines(int code, const std::string& bytes) {
  std::string out;
  char line[128];
  const char* d = bytes.data();
  const std::size_t n = bytes.size();
  switch (code) {
    case diag::kLong:
      for (std::size_t i = 0; i + 4 <= n; i += 4) {
        auto v = load<std::int32_t>(d + i);
        out.append(line, std::snprintf(line, sizeof line, "%08X : %d\n", static_cast<unsigned>(v), v));
      }
      break;
    case diag::kShort:
      for (std::size_t i = 0; i + 2 <= n; i += 2) {
        unsigned v = load<std::uint16_t>(d + i);
        out.append(line, std::snprintf(line, sizeof line, "%04X : %u\n", v, v));
      }
      break;
    case diag::kFloat:
      for (std::size_t i = 0; i + 4 <= n; i += 4) {
        out.append(line, std::snprintf(line, sizeof line, "%08X : %.15G\n", load<std::uint32_t>(d + i),
                                       static_cast<double>(load<float>(d + i))));
      }
      break;
    case diag::kDbl:
      for (std::size_t i = 0; i + 8 <= n; i += 8) {
        out.append(line, std::snprintf(line, sizeof line, "%016" PRIX64 " : %.15G\n", load<std::uint64_t>(d + i),
                                       load<double>(d + i)));
      }
      break;
    case diag::kXtra:
      for (std::size_t i = 0; i + 8 <= n; i += 8) {
        auto v = load<std::int64_t>(d + i);
        out.append(line, std::snprintf(line, sizeof line, "%016" PRIX64 " : %" PRId64 "\n", static_cast<std::uint64_t>(v), v));
      }
      break;
    case diag::kBin:
      for (std::size_t i = 0; i < n; i += 16) {
        char chars[17] = {};
        unsigned b[16] = {};
        for (std::size_t j = 0; j < 16; ++j) {
          unsigned char c = i + j < n ? static_cast<unsigned char>(d[i + j]) : ' ';
          b[j] = c;
          chars[j] = c < 32 ? '.' : static_cast<char>(c);
        }
        out.append(line, std::snprintf(line, sizeof line,
                                       "%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X | %s |\n",
                                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                                       b[13], b[14], b[15], chars));
      }
      break;
  }
  return out;
}

// The window's way: the lines of one delivery, all of them (as Copy does; the window itself formats
// only the lines on screen).
std::string windowLines(int code, const std::string& bytes) {
  return diag::DeliveryLines(code, bytes).text("\n");
}

// Best of `rounds` timings of `f`, in microseconds.
template <class F>
double bestMicros(int rounds, F f) {
  double best = 1e300;
  volatile std::size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    sink = sink + f().size();
    best = std::min(best, 1e6 * bench::seconds(start, Clock::now()));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 50;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string bytes(64 * 1024, '\0');
  std::mt19937_64 random(42);
  // Random bits, except that floating point formats get ordinary numbers, as services mostly hold.
  for (auto& b : bytes) b = static_cast<char>(random());
  std::string floats, doubles;
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  for (std::size_t i = 0; i < bytes.size() / 4; ++i) {
    float f = static_cast<float>(value(random));
    floats.append(reinterpret_cast<const char*>(&f), 4);
  }
  for (std::size_t i = 0; i < bytes.size() / 8; ++i) {
    double d = value(random);
    doubles.append(reinterpret_cast<const char*>(&d), 8);
  }

  struct Case {
    const char* name;
    int code;
    const std::string* input;
  };
  const Case cases[] = {{"Bin (hex dump)", diag::kBin, &bytes}, {"Long", diag::kLong, &bytes},
                        {"Short", diag::kShort, &bytes},       {"Float", diag::kFloat, &floats},
                        {"Dbl", diag::kDbl, &doubles},         {"Xtra", diag::kXtra, &bytes}};
  std::printf("formatting one 64 KiB delivery, best of %d rounds\n", rounds);
  bool allMet = true;
  for (const Case& c : cases) {
    double window = bestMicros(rounds, [&] { return windowLines(c.code, *c.input); });
    double baseline = bestMicros(rounds, [&] { return snprintfLines(c.code, *c.input); });
    const bool met = bench::ratio(window, baseline) <= 2.0;
    allMet = allMet && met;
    char what[64];
    std::snprintf(what, sizeof what, "window lines, %s", c.name);
    bench::ratioLine(what, window, "us", "one snprintf per line", baseline, "ratio at most 2.0", met);
  }
  return allMet ? 0 : 1;
}
