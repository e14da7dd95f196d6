/*
 * Measures how fast 100-byte messages cross an MQTT broker: Zor, whose listener counts only
 * messages of quality 1, against raw libmosquitto at QoS 0, and whether any message was lost or
 * reordered. Each run gives its receiver a SequenceCheck to feed with sequence numbers. The
 * publishing loop starts the clock only after the receiver reports ready, and finish() takes the
 * rate from the arrival of the last expected message. benchZorWireSpeed warms the broker up, then
 * alternates three Zor rounds with three raw rounds, keeps the best rate of each side and sums the
 * losses and reorderings.
 */
#include "zorWireSpeed.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ZorWireFormat.h"
#include "common/BenchCommon.h"
#include "common/rawMosquitto.h"
#include "zor.h"

namespace {

using bench::Clock;
// The size of each raw payload, and the size each whole encoded Zor message is padded up to.
constexpr size_t messageBytes = 100;

// What a receiver saw: how many arrived, how many were out of sequence, and when the last came.
class SequenceCheck {
 public:
  explicit SequenceCheck(long expected) : expected_(expected) {}
  // Any one receiving thread.
  void take(long n) {
    // A gap or a repeat counts once where it is seen, then the expectation moves on to n + 1. For
    // example, 0, 1, 3, 4 gives one misordered message, not two.
    if (n != next_) ++misordered_;
    next_ = n + 1;
    // Only the exact expected-th arrival records the time and signals, so any extra messages
    // neither move last_ nor signal again; done_ is set under the mutex so that waitAll cannot
    // miss it.
    if (++count_ == expected_) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = Clock::now();
      done_ = true;
      changed_.notify_all();
    }
  }
  void ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = true;
    changed_.notify_all();
  }
  bool waitReady(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ready_; });
  }
  // The time the last message arrived, or nothing after `ms`.
  bool waitAll(int ms, Clock::time_point& last) {
    std::unique_lock<std::mutex> lock(mutex_);
    // On a timeout, last is left untouched and the caller gets false.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done_; })) return false;
    last = last_;
    return true;
  }
  long count() const { return count_; }
  long misordered() const { return misordered_; }

 private:
  const long expected_;
  std::atomic<long> count_{0};
  long next_ = 0;        // receiving thread only
  long misordered_ = 0;  // receiving thread only; read after waitAll
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false, done_ = false;
  Clock::time_point last_;
};

struct Result {
  double rate = 0;  // messages per second; 0 when not all arrived
  long lost = 0, misordered = 0;
};

// The rate runs from t0, taken before the first publish, to the arrival of the last message, so it
// includes broker transit and delivery. For example, 200000 messages over 2 s gives 100000 per
// second. The lost and misordered counts are filled in even when the wait times out.
Result finish(SequenceCheck& check, long n, Clock::time_point t0, const char* who) {
  Result r;
  Clock::time_point last;
  const bool all = check.waitAll(120000, last);
  r.lost = n - check.count();
  r.misordered = check.misordered();
  if (all) r.rate = n / bench::seconds(t0, last);
  else fprintf(stderr, "bench_zor: %s: only %ld of %ld messages arrived\n", who, check.count(), n);
  return r;
}

// Raw libmosquitto, MQTT 5, QoS 0: each 100-byte payload starts with its sequence number.
Result rawQos0(int port, long n) {
  SequenceCheck check(n);
  Result r;
  RawClients clients(&check, true);
  mosquitto_message_callback_set(clients.sub, [](mosquitto*, void* o, const mosquitto_message* m) {
    long seq = -1;
    // A payload shorter than a long yields -1, which counts as out of sequence.
    if (m->payloadlen >= static_cast<int>(sizeof seq)) std::memcpy(&seq, m->payload, sizeof seq);
    static_cast<SequenceCheck*>(o)->take(seq);
  });
  // The subscribe acknowledgement marks the receiver ready, so publishing starts only once the
  // broker forwards to the subscriber; QoS 0 messages sent earlier could be dropped and counted as
  // lost.
  mosquitto_subscribe_callback_set(clients.sub, [](mosquitto*, void* o, int, int, const int*) {
    static_cast<SequenceCheck*>(o)->ready();
  });
  // If the clients fail to start, or the subscription is not acknowledged within 10 s, the
  // returned Result keeps rate 0, which makes benchZorWireSpeed return false.
  if (clients.start(port)) {
    mosquitto_subscribe(clients.sub, nullptr, "raw/wire", 0);
    if (check.waitReady(10000)) {
      std::string payload(messageBytes, 'x');
      const auto t0 = Clock::now();
      for (long i = 0; i < n; ++i) {
        // The first bytes carry i in host byte order, and the callback reads them back the same
        // way.
        std::memcpy(payload.data(), &i, sizeof i);
        mosquitto_publish(clients.pub, nullptr, "raw/wire", static_cast<int>(payload.size()), payload.data(), 0, false);
      }
      r = finish(check, n, t0, "raw QoS 0");
    }
  }
  return r;
}

class ZorSequence : public ZorSubscriptionListener {
 public:
  explicit ZorSequence(SequenceCheck& check) : check_(check) {}
  void handleMessage(ZorSubscription*, ZorData& d) override {
    // Messages of any other quality are neither counted nor checked for sequence.
    if (d.getQuality() == 1) check_.take(d.readLong("n"));
  }
  void connected(ZorSubscription*) override { check_.ready(); }
  void disconnected(ZorSubscription*, char*) override {}
  void handleException(ZorSubscription*, ZorException&) override {}

 private:
  SequenceCheck& check_;
};

// The text that makes the whole encoded message `messageBytes` long for this publisher.
std::string textFor(const std::string& publisherId) {
  // Encodes an empty text under the real publisher id to find the fixed size, and the text fills
  // the rest. If the fixed part already reaches 100 bytes, the text is empty and the message stays
  // larger.
  ZorData d;
  d.writeLong(0, "n");
  d.writeString("", "t");
  std::string f, m;
  ZorWireFormat::encodeFields(d, f);
  ZorMessageHeader h;
  h.publisher = publisherId;
  ZorWireFormat::encodeMessage(h, f, m);
  return std::string(m.size() < messageBytes ? messageBytes - m.size() : 0, 'x');
}

// `publication`: a fresh name per round, so that no retained message of an earlier round comes first.
Result zorQos1(const char* url, const std::string& publication, long n) {
  SequenceCheck check(n);
  ZorSequence listener(check);
  Result r;
  {
    std::unique_ptr<ZorFactory> subs(Zor::create("wire-sub", url));
    std::unique_ptr<ZorFactory> pubs(Zor::create("wire-pub", url));
    if (!subs->waitConnected(10000) || !pubs->waitConnected(10000)) return r;
    ZorPublication* p = pubs->createPublication(publication.c_str(), nullptr);
    ZorData d;
    // A placeholder: each loop pass overwrites it with the sequence number.
    d.writeLong(-1, "n");
    d.writeString(textFor(pubs->getPublisherId()).c_str(), "t");
    subs->createSubscription(publication.c_str(), &listener);
    if (!check.waitReady(10000)) return r;
    ZorTimestamp ts(1);
    const auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) {
      d.writeLong(i, "n");
      p->publish(d, ts);
    }
    r = finish(check, n, t0, "Zor");
    subs.reset();  // before the listener goes
  }
  return r;
}

}  // namespace

bool benchZorWireSpeed(int port, const char* url, bool quick) {
  const long n = quick ? 50000 : 200000;
  rawQos0(port, n / 4);  // warms the broker up
  // Alternating rounds, best of three each: the machine may be busy with other work.
  Result zor, raw;
  long lost = 0, misordered = 0;
  for (int round = 0; round < 3; ++round) {
    // Alternating the two sides gives each of them a similar share of any load on the machine.
    Result z = zorQos1(url, "wire" + std::to_string(round), n);
    Result q = rawQos0(port, n);
    lost += z.lost;
    misordered += z.misordered;
    // A round with rate 0 cannot lower the best figure, but its losses and reorderings still
    // count.
    zor.rate = std::max(zor.rate, z.rate);
    raw.rate = std::max(raw.rate, q.rate);
    raw.lost += q.lost;
    raw.misordered += q.misordered;
  }
  // With raw at 50000 per second, Zor needs at least 40000 and no loss or reordering of its own;
  // raw losses are only printed.
  const bool met = raw.rate > 0 && zor.rate >= 0.8 * raw.rate && lost == 0 && misordered == 0;
  bench::ratioLine("MQTT wire speed: Zor QoS 1, 100-byte msgs", zor.rate, "msg/s", "raw libmosquitto QoS 0, same bytes",
                   raw.rate, "at least 0.8 of raw, none lost", met);
  printf("  (Zor: %ld lost, %ld out of order in %ld; raw QoS 0: %ld lost, %ld out of order)\n", lost, misordered,
         3 * n, raw.lost, raw.misordered);
  fflush(stdout);
  // Unlike met, this ignores the 0.8 ratio: a slower Zor still returns true, as long as both rates
  // were measured and nothing was lost.
  return zor.rate > 0 && raw.rate > 0 && lost == 0 && misordered == 0;
}
