// zor_subscribe: prints every message and connection change of Zor publications, one line each.
// The broker comes from ZOR_BROKER (credentials from the environment, never the command line).
// See docs/zor-tools.md for the line format.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZorDataText.h"
#include "zbVersion.h"
#include "zor.h"

namespace {

// Set only from the signal handler and polled by waitForCount, because a handler cannot notify a
// condition variable.
std::atomic<bool> interrupted{false};
void onSignal(int) { interrupted = true; }

const char usage[] =
    "usage: zor_subscribe [options] PUBLICATION...\n"
    "  --count N      end after N data messages in all (default 0: until interrupted)\n"
    "  --timeout S    end after S seconds (exit status 3 if --count was not reached,\n"
    "                 4 if the broker never answered)\n"
    "  --resend       ask for the current value again after each 'connected'\n"
    "  --publisher NAME  name of this client (default zor_subscribe)\n"
    "  --receive-time    begin each line with received=NS, when it arrived (nanoseconds since 1970)\n"
    "  -help, --help     this text; '--' ends the options\n"
    "  --version         the version\n"
    "The broker is ZOR_BROKER (default mqtt://127.0.0.1:1883).\n";

// Status 2 (a usage mistake) also prints the usage text; other statuses print only the message.
// exit() skips the destructors of main's locals.
[[noreturn]] void fail(const std::string& message, int status = 2) {
  fprintf(stderr, "zor_subscribe: %s\n", message.c_str());
  if (status == 2) fputs(usage, stderr);
  exit(status);
}

// Prints what the library reports, on the library's thread. Lines are written whole, under `mutex`.
class Printer : public ZorSubscriptionListener {
 public:
  Printer(bool resend, bool receiveTime) : resend_(resend), receiveTime_(receiveTime) {}

  // Only data lines pass true, so only they count toward --count.
  void handleMessage(ZorSubscription* s, ZorData& d) override {
    const int64_t t = d.getTimestamp().getAsNanos();
    line("data pub=" + ZorDataText::quote(s->getPublicationName()) + " quality=" + std::to_string(d.getQuality()) +
         " time=" + std::to_string(t) + " iso=" + ZorDataText::isoTime(t) +
         " publisher=" + ZorDataText::quote(d.getPublisher()) + " reason=" + ZorDataText::quote(d.getReason()) +
         " fields: " + ZorDataText::formatFields(d),
         true);
  }
  void connected(ZorSubscription* s) override {
    line("connected pub=" + ZorDataText::quote(s->getPublicationName()), false);
    // The resend is requested from inside the library's callback, right after the connected line
    // is printed.
    if (resend_) s->requestResend();
  }
  void disconnected(ZorSubscription* s, char* reason) override {
    line("disconnected pub=" + ZorDataText::quote(s->getPublicationName()) + " reason=" + ZorDataText::quote(reason),
         false);
  }
  void handleException(ZorSubscription* s, ZorException& e) override {
    line("error pub=" + ZorDataText::quote(s->getPublicationName()) + " text=" + ZorDataText::quote(e.what()), false);
  }

  // Waits until `count` data lines were printed (count > 0), the deadline passes or an interrupt.
  bool waitForCount(int64_t count, std::chrono::steady_clock::time_point deadline, bool hasDeadline) {
    // Returns true when count > 0 is reached, and true on an interrupt only when no count was
    // asked. It returns false at the deadline. With count 0 and no deadline, it loops until an
    // interrupt.
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (count > 0 && dataLines_ >= count) return true;
      if (interrupted) return count == 0;
      auto now = std::chrono::steady_clock::now();
      if (hasDeadline && now >= deadline) return false;
      // The wait is capped at 100 ms because a signal never notifies changed_, so the loop must
      // poll interrupted.
      auto wake = now + std::chrono::milliseconds(100);  // notices an interrupt within 100 ms
      changed_.wait_until(lock, hasDeadline ? std::min(wake, deadline) : wake);
    }
  }

 private:
  // The receive time is taken before locking, so waiting for the mutex does not delay the stamp.
  // Printing under the mutex keeps concurrent lines whole, and the flush lets a reader see each
  // line as it is written.
  void line(const std::string& text, bool data) {
    std::string received;
    if (receiveTime_) {
      ZorTimestamp now;
      now.setCurrentTime();
      received = "received=" + std::to_string(now.getAsNanos()) + " ";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    fprintf(stdout, "%s%s\n", received.c_str(), text.c_str());
    fflush(stdout);
    if (data) ++dataLines_;
    // Wakes waitForCount to check dataLines_ again.
    changed_.notify_all();
  }
  const bool resend_;
  const bool receiveTime_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t dataLines_ = 0;  // guarded by mutex_
};

}  // namespace

int main(int argc, char** argv) {
  if (zbHandleInfoOptions(argc, argv, "zor_subscribe", usage)) return 0;
  int64_t count = 0;
  double timeout = 0;
  bool resend = false;
  bool receiveTime = false;
  std::string publisher = "zor_subscribe";
  std::vector<std::string> names;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Empty arguments, arguments without a leading '-', and everything after "--" are publication
    // names. A lone "-" falls through to "unknown option".
    if (optionsEnded || a.empty() || a[0] != '-') {
      names.push_back(a);
      continue;
    }
    // value() consumes the next argument by advancing i, and fails with status 2 when none is
    // left.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) fail("missing value for " + a);
      return argv[++i];
    };
    try {
      // --count accepts 0 through INT64_MAX, and --timeout accepts 0 through 1e6 seconds,
      // fractions allowed.
      if (a == "--count") count = ZorDataText::parseIntegerOption(value(), 0, INT64_MAX, "--count");
      else if (a == "--timeout") timeout = ZorDataText::parseRealOption(value(), 0, 1e6, "--timeout");
      else if (a == "--resend") resend = true;
      else if (a == "--receive-time") receiveTime = true;
      else if (a == "--publisher") publisher = value();
      else if (a == "--help" || a == "-help" || a == "-h") { fputs(usage, stdout); return 0; }
      else if (a == "--") optionsEnded = true;
      else fail("unknown option " + a);
    } catch (const ZorException& e) {
      fail(e.what());
    }
  }
  if (names.empty()) fail("no publication named");

  // Zero-initialized: no flags and an empty signal mask.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // printer is declared before factory, so it is destroyed after factory even on a normal return.
  Printer printer(resend, receiveTime);
  std::unique_ptr<ZorFactory> factory;
  try {
    factory.reset(Zor::create(publisher.c_str()));
    for (const auto& n : names) factory->createSubscription(n.c_str(), &printer);
  } catch (const ZorException& e) {
    // Failing to create the factory or a subscription exits with 1, without the usage text.
    fail(e.what(), 1);
  }
  // For example, --timeout 1.5 puts the deadline 1500 ms from now. With timeout 0 the deadline is
  // unused, because hasDeadline is false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                               std::chrono::duration<double>(timeout));
  // A broker that never answered is a failure even without --count: nothing could have been seen.
  bool everConnected = true;
  if (timeout > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // waitConnected gets the milliseconds still left, clamped at 0, so the same deadline covers
    // both waits.
    everConnected = factory->waitConnected(static_cast<int>(std::max<long long>(left.count(), 0)));
  }
  bool reached = printer.waitForCount(count, deadline, timeout > 0);
  // The description is read while the factory still exists.
  const std::string broker = factory->getBrokerDescription();
  factory.reset();  // no listener call after this, so `printer` may go
  // A broker that never answered takes precedence over the --count result.
  if (!everConnected) {
    fprintf(stderr, "zor_subscribe: never connected to the broker %s within --timeout\n", broker.c_str());
    return 4;
  }
  // An interrupt before --count was reached also gives 3.
  return (count > 0 && !reached) ? 3 : 0;
}
