// Figures of the Zor library, each beside a baseline measured in the same run:
//   encode / decode of a data object of ten scalar fields, against copying the same bytes (limit 1 us);
//   inproc: messages per second from one publisher to one subscriber, against a plain queue between two
//           threads (at least 1,000,000 messages per second);
//   MQTT: messages per second through a mosquitto broker, against raw libmosquitto clients sending the
//         same payload sizes over the same broker (at least 0.8 of raw);
//   MQTT wire speed: Zor (QoS 1) with 100-byte messages against raw libmosquitto at QoS 0, every
//         message counted and its sequence checked (at least 0.8 of raw).
// Usage: bench_zor [--quick] [--wire: only the wire-speed figure]
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "testsupport/MosquittoBroker.h"
#include "common/BenchCommon.h"
#include "common/rawMosquitto.h"
#include "zorWireSpeed.h"
#include "ZorWireFormat.h"
#include "zor.h"

namespace {

using bench::Clock;
using bench::seconds;

void fillTenScalars(ZorData& d) {
  d.writeBool(true, "running");
  d.writeByte(7, "mode");
  d.writeShort(-12, "alarm");
  d.writeInt(123456, "count");
  d.writeLong(1234567890123, "total");
  d.writeFloat(1.5f, "speed");
  d.writeDouble(98.25, "pressure");
  d.writeInt(42, "setpoint");
  d.writeFloat(-3.25f, "temperature");
  d.writeDouble(0.001, "flow");
}

// Keeps the optimiser from dropping a result.
volatile size_t sink;

void benchCodec(int rounds) {
  ZorData d;
  fillTenScalars(d);
  ZorMessageHeader h;
  h.quality = 1;
  h.publisher = "bridge@host-1234-0-abcd";
  std::string fields, message;
  // Encode: fields plus header, as publish() does.
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    fields.clear();
    message.clear();
    ZorWireFormat::encodeFields(d, fields);
    ZorWireFormat::encodeMessage(h, fields, message);
    sink = message.size();
  }
  auto t1 = Clock::now();
  const std::string copy = message;
  std::string target;
  auto b0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    target.assign(copy);
    sink = target.size();
  }
  auto b1 = Clock::now();
  const double encodeNs = seconds(t0, t1) * 1e9 / rounds;
  const double copyNs = seconds(b0, b1) * 1e9 / rounds;
  bench::ratioLine("encode 10 scalar fields (ns per message)", encodeNs, "ns", "copy of the message bytes (ns)",
                   copyNs, "under 1000 ns", encodeNs < 1000);

  ZorData out;
  int64_t epoch;
  std::string error;
  auto d0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    ZorWireFormat::decode(message.data(), message.size(), out, epoch, error);
    sink = static_cast<size_t>(out.getFieldCount());
  }
  auto d1 = Clock::now();
  const double decodeNs = seconds(d0, d1) * 1e9 / rounds;
  bench::ratioLine("decode 10 scalar fields (ns per message)", decodeNs, "ns", "copy of the message bytes (ns)",
                   copyNs, "under 1000 ns", decodeNs < 1000);
  printf("  (message of %zu bytes)\n", message.size());
}

// Counts messages and wakes a waiter when the expected number has arrived.
class Counter : public ZorSubscriptionListener {
 public:
  void expect(long n) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = n;
    count_ = 0;
  }
  void handleMessage(ZorSubscription*, ZorData& d) override {
    if (d.getQuality() != 1) return;
    if (++count_ == target_) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_all();
    }
  }
  void connected(ZorSubscription*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    done_.notify_all();
  }
  void disconnected(ZorSubscription*, char*) override {}
  void handleException(ZorSubscription*, ZorException&) override {}
  bool waitConnected(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return connected_; });
  }
  bool waitAll(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_.load() >= target_; });
  }
  long count() const { return count_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::atomic<long> count_{0};
  long target_ = 0;  // guarded by mutex_
  bool connected_ = false;
};

// Messages per second from publish() on this thread until the subscriber has the last one.
double zorThroughput(const std::string& broker, long n, size_t textBytes, size_t* payloadBytes) {
  std::unique_ptr<ZorFactory> subs(Zor::create("bench-sub", broker.c_str()));
  std::unique_ptr<ZorFactory> pubs(Zor::create("bench-pub", broker.c_str()));
  if (!subs->waitConnected(10000) || !pubs->waitConnected(10000)) return 0;
  Counter counter;
  ZorPublication* p = pubs->createPublication("bench", nullptr);
  subs->createSubscription("bench", &counter);
  if (!counter.waitConnected(10000)) return 0;
  ZorData d;
  d.writeString(std::string(textBytes, 'x').c_str(), "text");
  d.writeInt(0, "n");
  ZorTimestamp ts(1);
  if (payloadBytes) {
    std::string f, m;
    ZorWireFormat::encodeFields(d, f);
    ZorMessageHeader h;
    h.publisher = pubs->getPublisherId();
    ZorWireFormat::encodeMessage(h, f, m);
    *payloadBytes = m.size();
  }
  counter.expect(n);
  auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) {
    d.writeInt(static_cast<int32_t>(i), "n");
    p->publish(d, ts);
  }
  bool all = counter.waitAll(120000);
  auto t1 = Clock::now();
  if (!all) {
    fprintf(stderr, "bench_zor: only %ld of %ld messages arrived\n", counter.count(), n);
    return 0;
  }
  return n / seconds(t0, t1);
}

// The baseline of the in-process figure: the same number of payloads through a mutex-guarded queue to
// a second thread.
double queueThroughput(long n, size_t bytes) {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::shared_ptr<const std::string>> q;
  long received = 0;
  std::thread consumer([&] {
    std::deque<std::shared_ptr<const std::string>> batch;
    while (received < n) {
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return !q.empty(); });
        batch.swap(q);
      }
      for (auto& p : batch) sink = p->size();
      received += static_cast<long>(batch.size());
      batch.clear();
    }
  });
  const std::string payload(bytes, 'x');
  auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) {
    auto p = std::make_shared<const std::string>(payload);
    std::lock_guard<std::mutex> lock(m);
    q.push_back(std::move(p));
    if (q.size() == 1) cv.notify_one();
  }
  consumer.join();
  return n / seconds(t0, Clock::now());
}

// Raw libmosquitto: one client publishes n QoS 1 messages of `bytes` bytes, another receives them.
double rawMosquittoThroughput(int port, long n, size_t bytes) {
  return rawMosquittoRate(port, n, std::string(bytes, 'x'), "raw/bench", "bench_zor");
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, wireOnly = false;
  for (int i = 1; i < argc; ++i) {
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
    wireOnly = wireOnly || std::strcmp(argv[i], "--wire") == 0;
  }
  mosquitto_lib_init();
  if (wireOnly) {
    MosquittoBroker broker;
    if (!broker.start()) return 1;
    const bool ok = benchZorWireSpeed(broker.port(), broker.url().c_str(), quick);
    broker.stop();
    return ok ? 0 : 1;
  }
  benchCodec(quick ? 100000 : 1000000);

  {
    const long n = quick ? 200000 : 2000000;
    size_t bytes = 0;
    // Best of three each, alternating: the machine may be busy with other work.
    double zor = 0, queue = 0;
    for (int round = 0; round < 3; ++round) {
      zor = std::max(zor, zorThroughput("inproc:bench" + std::to_string(round), n, 16, &bytes));
      queue = std::max(queue, queueThroughput(n, bytes));
    }
    bench::ratioLine("inproc: messages per second", zor, "msg/s", "plain queue between threads", queue,
                     "at least 1000000", zor >= 1e6);
  }

  MosquittoBroker broker;
  if (!broker.start()) {
    fprintf(stderr, "bench_zor: cannot start mosquitto\n");
    return 1;
  }
  int status = 0;
  for (size_t text : {size_t{16}, size_t{1000}}) {
    const long n = quick ? 5000 : 20000;
    size_t bytes = 0;
    // A warm-up of the broker, then alternating rounds, best of two each, so that neither side gains
    // from going first.
    rawMosquittoThroughput(broker.port(), n / 4, 80 + text);
    double zor = 0, raw = 0;
    for (int round = 0; round < 2; ++round) {
      zor = std::max(zor, zorThroughput(broker.url(), n, text, &bytes));
      raw = std::max(raw, rawMosquittoThroughput(broker.port(), n, bytes));
    }
    char what[80];
    snprintf(what, sizeof what, "MQTT: messages per second, %zu-byte payload", bytes);
    bench::ratioLine(what, zor, "msg/s", "raw libmosquitto, same payload", raw, "at least 0.8 of raw",
                     raw > 0 && zor >= 0.8 * raw);
    if (zor <= 0 || raw <= 0) status = 1;
  }
  if (!benchZorWireSpeed(broker.port(), broker.url().c_str(), quick)) status = 1;
  broker.stop();
  return status;
}
