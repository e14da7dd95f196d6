// zor_publish: publishes typed fields on a Zor publication, once, N times or at a rate.
// The broker comes from ZOR_BROKER (and its credentials from ZOR_USERNAME, ZOR_PASSWORD_FILE, ...),
// never from the command line. See docs/zor-tools.md.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZorDataText.h"
#include "zbVersion.h"
#include "zor.h"

namespace {

// SIGINT and SIGTERM received: the first ends the publishing (and a wait for the broker), a second
// also the wait for its acknowledgements.
std::atomic<int> signalsReceived{0};
// The handler only bumps the counter; every wait and loop below polls it instead of being woken.
void onSignal(int) { ++signalsReceived; }
bool interrupted() { return signalsReceived.load() > 0; }

// Waits in short steps until `done`, `seconds` have passed, or `signals` signals have come; true when done.
bool waitUnlessInterrupted(const std::function<bool(int stepMs)>& done, double seconds, int signals) {
  // The deadline is fixed once, so time spent inside `done` counts against it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // With `signals` at 1 the first interrupt ends the wait; with 2 the wait survives one interrupt
  // that has already arrived and ends only on the next.
  while (signalsReceived.load() < signals) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Each call to `done` may block for at most 100 ms before the signal count is checked again.
    // For example, 250 ms left gives 100, then about 100, then about 50. Once the deadline has
    // passed, `done` still gets one last call with 0 before giving up.
    if (done(static_cast<int>(std::clamp<long long>(left.count(), 0, 100)))) return true;
    if (left.count() <= 0) return false;
  }
  return false;
}

// Printed to standard output when asked for, and to standard error after a usage mistake.
const char usage[] =
    "usage: zor_publish [options] PUBLICATION [TYPE:TAG=VALUE ...]\n"
    "  TYPE: bool byte short int long float double string, or TYPE[] with comma-separated values;\n"
    "        an empty TAG is the untagged value; {n} in a value becomes the message number (0, 1, ...)\n"
    "  --count N         messages to send (default 1; 0: until interrupted)\n"
    "  --rate R          messages per second (default 1 when sending more than one; 0: as fast as possible)\n"
    "  --quality Q       good|1, uncertain|2, bad|0 (default good)\n"
    "  --reason TEXT     reason sent with the message; with --quality bad and no fields: mark invalid\n"
    "  --time NS         time stamp in nanoseconds since 1970 (default: now)\n"
    "  --publisher NAME  publisher name (default zor_publish)\n"
    "  --linger S        stay S seconds after the last message (default 0; -1: until interrupted)\n"
    "  --wait S          wait at most S seconds for the broker (default 10)\n"
    "  -help, --help     this text; '--' ends the options\n"
    "  --version         the version\n"
    "Values published while the broker is away are not queued: the latest one is sent when it is back.\n"
    "The broker is ZOR_BROKER (default mqtt://127.0.0.1:1883).\n";

// Remembers whether the broker refused a message; the library has said why on standard error.
class RefusalWatch : public ZorPublicationErrorHandler {
 public:
  // Only refusals are counted; any other error reaching the handler is ignored here.
  void handleException(ZorPublication*, ZorException& e) override {
    if (dynamic_cast<ZorRefusedException*>(&e)) ++refused;
  }
  std::atomic<int64_t> refused{0};
};

// Status 2 is a usage error and also prints the usage text; status 1 is a failure while connecting
// or publishing and prints only the message.
[[noreturn]] void fail(const std::string& message, int status = 2) {
  fprintf(stderr, "zor_publish: %s\n", message.c_str());
  if (status == 2) fputs(usage, stderr);
  exit(status);
}

int parseQuality(const std::string& q) {
  if (q == "good" || q == "1") return ZorQuality::Good;
  if (q == "uncertain" || q == "2") return ZorQuality::Uncertain;
  if (q == "bad" || q == "0") return ZorQuality::Bad;
  fail("unknown quality '" + q + "'");
}

// Every number is read whole and within its range; a mistake ends the program with a usage error.
int64_t integerOption(const char* text, int64_t min, int64_t max, const char* option) {
  try {
    // A parse error becomes a usage error with exit status 2.
    return ZorDataText::parseIntegerOption(text, min, max, option);
  } catch (const ZorException& e) {
    fail(e.what());
  }
}
double realOption(const char* text, double min, double max, const char* option) {
  try {
    return ZorDataText::parseRealOption(text, min, max, option);
  } catch (const ZorException& e) {
    fail(e.what());
  }
}
// Seconds that still fit the library's waits in milliseconds.
constexpr double maxSeconds = 1e6;

std::string substitute(const std::string& field, int64_t n) {
  std::string out = field;
  const std::string number = std::to_string(n);
  // The search resumes after the inserted number, so its digits are never rescanned. For example,
  // "a{n}{n}" with n = 12 becomes "a1212".
  for (size_t at = out.find("{n}"); at != std::string::npos; at = out.find("{n}", at + number.size())) {
    out.replace(at, 3, number);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (zbHandleInfoOptions(argc, argv, "zor_publish", usage)) return 0;
  int64_t count = 1;
  // -1 stands for "not given" and is resolved once the count is known.
  double rate = -1;
  int quality = ZorQuality::Good;
  std::string reason;
  bool haveReason = false;
  bool haveTime = false;
  int64_t timeNs = 0;
  std::string publisher = "zor_publish";
  double linger = 0;
  double waitSeconds = 10;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Anything after "--", an empty argument, one not starting with '-', or "-" alone is
    // positional. A publication name beginning with '-' therefore needs "--" before it.
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
      continue;
    }
    // Consumes the next argument as this option's value, or fails with a usage error when there is
    // none.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) fail("missing value for " + a);
      return argv[++i];
    };
    // 0 means send until interrupted.
    if (a == "--count") count = integerOption(value(), 0, INT64_MAX, "--count");
    else if (a == "--rate") rate = realOption(value(), 0, 1e6, "--rate");
    else if (a == "--quality") quality = parseQuality(value());
    else if (a == "--reason") { reason = value(); haveReason = true; }
    else if (a == "--time") { timeNs = integerOption(value(), INT64_MIN, INT64_MAX, "--time"); haveTime = true; }
    else if (a == "--publisher") publisher = value();
    else if (a == "--linger") linger = realOption(value(), -1, maxSeconds, "--linger");
    else if (a == "--wait") waitSeconds = realOption(value(), 0, maxSeconds, "--wait");
    else if (a == "--help" || a == "-help" || a == "-h") { fputs(usage, stdout); return 0; }
    else if (a == "--") optionsEnded = true;
    else fail("unknown option " + a);
  }
  if (linger < 0 && linger != -1) fail("--linger takes -1 (until interrupted) or 0 and more");
  if (positional.empty()) fail("no publication named");
  // A single message is sent without pacing; several default to one per second.
  if (rate < 0) rate = count == 1 ? 0 : 1;
  const std::string name = positional[0];
  const std::vector<std::string> fields(positional.begin() + 1, positional.end());
  // Bad quality with no fields sends an invalid marking, with --reason as its text, instead of
  // data.
  const bool markInvalid = quality == ZorQuality::Bad && fields.empty();

  // Check every field before connecting.
  try {
    ZorData probe;
    // Each field is parsed once, with {n} as 0, into a throwaway ZorData, so a malformed field
    // fails before any connection is made.
    for (const auto& f : fields) ZorDataText::parseField(substitute(f, 0), probe);
  } catch (const ZorException& e) {
    fail(e.what());
  }

  // Installed before connecting, so an interrupt during the broker wait is noticed instead of
  // killing the process.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::unique_ptr<ZorFactory> factory;
  ZorPublication* pub = nullptr;
  RefusalWatch refusals;
  try {
    factory.reset(Zor::create(publisher.c_str()));
    const bool connected =
        waitUnlessInterrupted([&](int stepMs) { return factory->waitConnected(stepMs); }, waitSeconds, 1);
    // An interrupt and a timeout both exit with status 1, but with different messages.
    if (!connected && interrupted()) {
      fail("interrupted before a connection to " + std::string(factory->getBrokerDescription()) +
               "; nothing was published",
           1);
    }
    if (!connected) {
      char within[32];
      // %g keeps the seconds short: 10 prints as "10" and 2.5 as "2.5".
      snprintf(within, sizeof within, "%g", waitSeconds);
      fail("no connection to " + std::string(factory->getBrokerDescription()) + " within " + within + " s", 1);
    }
    pub = factory->createPublication(name.c_str(), &refusals);
  } catch (const ZorException& e) {
    fail(e.what(), 1);
  }

  // A period of 0 (rate 0) sends as fast as possible.
  const auto period = rate > 0 ? std::chrono::duration<double>(1.0 / rate) : std::chrono::duration<double>(0);
  // Send times are counted from this start, not from each send. At rate 4 they fall at 0, 250 and
  // 500 ms, so a slow send does not push the later ones back.
  auto next = std::chrono::steady_clock::now();
  int64_t sent = 0;
  // The first interrupt stops sending; nothing more is published after it.
  for (int64_t n = 0; (count == 0 || n < count) && !interrupted(); ++n) {
    try {
      if (markInvalid) {
        pub->markInvalid(reason.c_str());
      } else {
        ZorData data;
        // Fields are parsed again for every message, with {n} replaced by that message's number.
        for (const auto& f : fields) ZorDataText::parseField(substitute(f, n), data);
        ZorTimestamp ts;
        // With --time every message carries the same stamp.
        if (haveTime) ts.setNanos(timeNs); else ts.setCurrentTime();
        pub->publishWithQuality(data, ts, quality, haveReason ? reason.c_str() : nullptr);
      }
      // Counts only calls that returned; a thrown error ends the program at once with status 1.
      ++sent;
    } catch (const ZorException& e) {
      fail(e.what(), 1);
    }
    // No pause is made after the last message of a bounded count.
    if (period.count() > 0 && (count == 0 || n + 1 < count)) {
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      // Paces the messages; wakes every 100 ms to notice an interrupt.
      while (!interrupted() && std::chrono::steady_clock::now() < next) {
        // Sleeps at most 100 ms at a time, so an interrupt is seen within that time.
        auto step = std::min(next, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        std::this_thread::sleep_until(step);
      }
    }
  }
  // A second interrupt gives up waiting for the broker's acknowledgements.
  if (!waitUnlessInterrupted([&](int stepMs) { return factory->flush(stepMs); }, waitSeconds, 2)) {
    // The acknowledgement wait is bounded by --wait, or cut short by a second interrupt.
    fprintf(stderr, "zor_publish: the broker did not acknowledge every message\n");
    return 1;
  }
  // flush() returns after the error handler has heard of every refusal among them.
  if (const int64_t refused = refusals.refused.load(); refused > 0) {
    // The count includes the announcement the library sends when it makes the publication.
    fprintf(stderr, "zor_publish: the broker refused %lld of %lld messages on %s\n", static_cast<long long>(refused),
            static_cast<long long>(sent + 1), name.c_str());
    // Refusals take precedence over the success line, even when some messages went through.
    return 1;
  }
  // The summary goes to standard error, keeping standard output free.
  fprintf(stderr, "zor_publish: %lld message%s on %s\n", static_cast<long long>(sent), sent == 1 ? "" : "s",
          name.c_str());
  // With --linger -1 this end time is unused; the loop below then runs until interrupted.
  const auto lingerEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(linger < 0 ? 0 : linger);
  while (!interrupted() && (linger < 0 || std::chrono::steady_clock::now() < lingerEnd)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // waiting out --linger, or an interrupt
  }
  // An interrupt during the linger still ends with status 0, since everything was already
  // acknowledged.
  return 0;
}
