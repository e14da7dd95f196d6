/*
 * Drives numbered messages round a loop and times their return. Arrivals keeps the highest
 * sequence number received, guarded by a mutex, and wakes its waiters. BridgeLoop sends through a
 * Zor publication and hears back through its subscription's handleMessage. RawLoop carries the
 * number in payload bytes 4 to 7 and reads it back in the mosquitto callback. warmUp, throughput
 * and roundTripUs all advance one caller-held `seq`, and measureSideBySide warms both loops up
 * before it measures either.
 */
#include "RoundTrip.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ZorWireFormat.h"
#include "common/BenchCommon.h"

namespace roundtrip {

using bench::Clock;

void Arrivals::arrived(int seq) {
  std::lock_guard<std::mutex> guard(lock_);
  // Taking the maximum means a duplicate or stale number, such as the 0 a short raw message
  // yields, never moves the mark back.
  latest_ = std::max(latest_, seq);
  changed_.notify_all();
}

bool Arrivals::waitFor(int seq, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate form absorbs spurious wakeups and returns at once when `seq` has already
  // arrived.
  return changed_.wait_for(guard, timeout, [&] { return latest_ >= seq; });
}

int Arrivals::latest() {
  std::lock_guard<std::mutex> guard(lock_);
  return latest_;
}

BridgeLoop::BridgeLoop(const std::string& plantBroker, const std::string& subscriberBroker)
    : plant_(Zor::create("bench-plant", plantBroker.c_str())) {
  if (subscriberBroker != plantBroker) subscriber_.reset(Zor::create("bench-subscriber", subscriberBroker.c_str()));
  publication_ = plant_->createPublication("bench/in", nullptr);
  (subscriber_ ? subscriber_ : plant_)->createSubscription("bench/out", this);
}

BridgeLoop::~BridgeLoop() {
  subscriber_.reset();
  plant_.reset();
}

void BridgeLoop::send(int seq) {
  // Example: seq 4 writes x = 2.0 and seq = 4.
  data_.writeDouble(seq * 0.5, "x");
  data_.writeInt(seq, "seq");
  ZorTimestamp now;
  now.setCurrentTime();
  publication_->publish(data_, now);
}

// Encodes `data_` as it currently stands, under a header that sets only the publisher id, and
// returns the byte count that RawLoop is then built with.
size_t BridgeLoop::payloadBytes() {
  std::string fields, message;
  ZorWireFormat::encodeFields(data_, fields);
  ZorMessageHeader header;
  header.publisher = plant_->getPublisherId();
  ZorWireFormat::encodeMessage(header, fields, message);
  return message.size();
}

void BridgeLoop::handleMessage(ZorSubscription*, ZorData& data) {
  // Messages of other quality, or without a seq field, are ignored so they never advance the
  // arrivals.
  if (data.getQuality() == ZorQuality::Good && data.getFieldType("seq") != 0) arrivals.arrived(data.readInt("seq"));
}

RawLoop::RawLoop(int pubPort, int subPort, size_t bytes, int protocol)
    : payload_(std::max<size_t>(bytes, 8), 'x'), clients_(this, true, protocol) {
  mosquitto_message_callback_set(clients_.sub, [](mosquitto*, void* self, const mosquitto_message* message) {
    int seq = 0;
    // A shorter message counts as seq 0, which Arrivals' maximum ignores.
    if (message->payloadlen >= 8) std::memcpy(&seq, static_cast<const char*>(message->payload) + 4, sizeof seq);
    static_cast<RawLoop*>(self)->arrivals.arrived(seq);
  });
  // Subscribes only when both clients started, which ok() reports.
  if (clients_.start(pubPort, subPort)) mosquitto_subscribe(clients_.sub, nullptr, "raw/out", 1);
}

void RawLoop::send(int seq) {
  // The buffer is reused, so every message keeps the same size and only bytes 4 to 7 change.
  std::memcpy(payload_.data() + 4, &seq, sizeof seq);
  mosquitto_publish(clients_.pub, nullptr, "raw/in", static_cast<int>(payload_.size()), payload_.data(), 1, true);
}

std::unique_ptr<testsupport::ChildProcess> startMiddle(const std::vector<std::string>& arguments,
                                                       const std::string& log) {
  testsupport::ChildOptions options;
  // Both appended, so that neither writes over the other.
  options.out = options.err = testsupport::Stream::toFile(log, true);
  options.stopSignal = SIGTERM;
  options.stopGrace = std::chrono::seconds(10);
  // `arguments` must not be empty: its first entry is the program and the rest are its arguments.
  return std::make_unique<testsupport::ChildProcess>(
      arguments[0], std::vector<std::string>(arguments.begin() + 1, arguments.end()), options);
}

bool warmUp(Loop& loop, int& seq) {
  // A new probe goes out every 200 ms for up to 30 s, and the first one back ends the wait.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    loop.send(++seq);
    if (loop.arrivals.waitFor(seq, std::chrono::milliseconds(200))) return true;
  }
  return false;
}

double throughput(Loop& loop, int& seq, int n, const char* who) {
  // Example: with seq 100 and n 3000, messages 101 to 3100 are sent, and the wait is for 3100.
  const int last = seq + n;
  const auto t0 = Clock::now();
  while (seq < last) loop.send(++seq);
  if (!loop.arrivals.waitFor(last, std::chrono::seconds(120))) {
    fprintf(stderr, "%s: only up to %d of %d came back\n", who, loop.arrivals.latest(), last);
    return 0;
  }
  return n / bench::seconds(t0, Clock::now());
}

double roundTripUs(Loop& loop, int& seq) {
  const auto t0 = Clock::now();
  loop.send(++seq);
  if (!loop.arrivals.waitFor(seq, std::chrono::seconds(10))) return -1;
  return bench::seconds(t0, Clock::now()) * 1e6;
}

Latency percentiles(std::vector<double> us, int& lost) {
  // Negative times mark lost probes. They are counted, then dropped, so if every probe was lost
  // the result is a zero Latency.
  lost = static_cast<int>(std::count_if(us.begin(), us.end(), [](double u) { return u < 0; }));
  us.erase(std::remove_if(us.begin(), us.end(), [](double u) { return u < 0; }), us.end());
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  return {bench::percentileOfSorted(us, 0.5), bench::percentileOfSorted(us, 0.99)};
}

bool measureSideBySide(Loop& bridge, RawLoop& raw, int messages, int probes, int rounds, const char* who,
                       const std::string& bridgeLog, SideBySide& out) {
  int bridgeSeq = 0, rawSeq = 0;
  if (!warmUp(bridge, bridgeSeq)) {
    fprintf(stderr, "%s: the loop through zorbridge did not close (see %s)\n", who, bridgeLog.c_str());
    return false;
  }
  if (!raw.ok() || !warmUp(raw, rawSeq)) {
    fprintf(stderr, "%s: the raw loop did not close\n", who);
    return false;
  }
  for (int r = 0; r < rounds; ++r) {
    // The best round is kept, so a failed round's 0 never lowers the figure.
    out.bridgeRate = std::max(out.bridgeRate, throughput(bridge, bridgeSeq, messages, who));
    out.rawRate = std::max(out.rawRate, throughput(raw, rawSeq, messages, who));
  }
  std::vector<double> bridgeUs, rawUs;
  for (int i = 0; i < probes; ++i) {
    // Probes alternate between the loops, one each, just as the rounds do.
    bridgeUs.push_back(roundTripUs(bridge, bridgeSeq));
    rawUs.push_back(roundTripUs(raw, rawSeq));
  }
  out.bridgeLatency = percentiles(bridgeUs, out.bridgeLost);
  out.rawLatency = percentiles(rawUs, out.rawLost);
  return true;
}

const char kLoopProject[] = R"(type Loop
  x float
  seq int
end
type List dyn_text
dp loop Loop
dp zorClients List
dp zorPublications List
address loop.x "ZOR" "bench/in\x1Ax"
address loop.seq "ZOR" "bench/in\x1Aseq"
value zorClients ["loop.x", "loop.seq"]
value zorPublications ["bench/out\x1A0\x1Aloop.x\x1Ax\x1Aloop.seq\x1Aseq"]
)";

}  // namespace roundtrip
