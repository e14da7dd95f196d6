#pragma once
// Round trips through a process in the middle: this process sends a numbered message, the middle
// (zorbridge, or the raw relay as the baseline) passes it on, and this process receives it back. The
// loops, their timing, and the project and middle process they need; shared by the end-to-end and the
// cluster benchmarks.
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/rawMosquitto.h"
#include "testsupport/ChildProcess.h"
#include "zor.h"

namespace roundtrip {

// Where the loop stands: the latest sequence number received. Messages of one publication arrive in
// order, so the latest is the highest.
class Arrivals {
 public:
  void arrived(int seq);
  // True once `seq` (or a later one) has arrived, within `timeout`.
  bool waitFor(int seq, std::chrono::milliseconds timeout);
  int latest();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int latest_ = 0;  // guarded by lock_
};

// One way round the loop, sending message `seq` and receiving it back.
class Loop {
 public:
  virtual ~Loop() = default;
  virtual void send(int seq) = 0;
  Arrivals arrivals;
};

// Through zorbridge: Zor publication bench/in out through `plantBroker`, Zor subscription bench/out in
// through `subscriberBroker` (one factory for both when they are the same).
class BridgeLoop : public Loop, public ZorSubscriptionListener {
 public:
  BridgeLoop(const std::string& plantBroker, const std::string& subscriberBroker);
  ~BridgeLoop() override;

  void send(int seq) override;
  // Size of one message as the Zor library sends it: the raw baseline sends as many bytes.
  size_t payloadBytes();

  void handleMessage(ZorSubscription*, ZorData& data) override;
  void disconnected(ZorSubscription*, char*) override {}
  void connected(ZorSubscription*) override {}
  void handleException(ZorSubscription*, ZorException&) override {}

 private:
  std::unique_ptr<ZorFactory> plant_;
  std::unique_ptr<ZorFactory> subscriber_;  // null when the plant's factory subscribes too
  ZorPublication* publication_ = nullptr;
  ZorData data_;  // used by the sending thread only
};

// The baseline: the same payload bytes, raw/in out through `pubPort` and raw/out in through `subPort`,
// plain libmosquitto, retained at QoS 1 as Zor sends them.
class RawLoop : public Loop {
 public:
  RawLoop(int pubPort, int subPort, size_t bytes, int protocol);
  bool ok() const { return clients_.started; }
  void send(int seq) override;

 private:
  std::string payload_;
  RawClients clients_;  // last: its threads end before the rest of the loop goes
};

// The middle of the loop, its output in `log`; ended with SIGTERM by its id.
std::unique_ptr<testsupport::ChildProcess> startMiddle(const std::vector<std::string>& arguments,
                                                       const std::string& log);

// Sends round-trip probes until one comes back: the middle is subscribed and the loop is closed.
bool warmUp(Loop& loop, int& seq);
// Messages per second: `n` sent back to back, until the last is back; 0 (with a line naming `who`)
// when it did not come back within two minutes.
double throughput(Loop& loop, int& seq, int n, const char* who);
// One message, from send to receipt; a negative time when it did not come back within 10 s.
double roundTripUs(Loop& loop, int& seq);

struct Latency {
  double p50us = 0, p99us = 0;
};
// Over the probes that came back; `lost` counts those that did not.
Latency percentiles(std::vector<double> us, int& lost);

// The bridge's loop and the raw one measured side by side, taking turns round by round and probe by
// probe so that a change in the machine's load falls on both alike.
struct SideBySide {
  double bridgeRate = 0, rawRate = 0;  // messages per second, best of the rounds
  Latency bridgeLatency, rawLatency;
  int bridgeLost = 0, rawLost = 0;  // probes not back within their wait
};
// False (with a line naming `who` and, for the bridge, `bridgeLog`) when a loop did not close.
bool measureSideBySide(Loop& bridge, RawLoop& raw, int messages, int probes, int rounds, const char* who,
                       const std::string& bridgeLog, SideBySide& out);

// The bridge's project: two client DPEs of bench/in that are also the DPEs of the unbuffered
// publication bench/out, so every value written is published again.
extern const char kLoopProject[];

}  // namespace roundtrip
