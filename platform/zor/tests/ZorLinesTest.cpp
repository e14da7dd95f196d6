// What the library says and how much it holds: its lines go only to the sink the program installs,
// escaped and limited per kind, even under a hostile publisher; its delivery queue is bounded in bytes
// and still delivers the latest message of every publication.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/MosquittoBroker.h"
#include "ZorDispatcher.h"
#include "ZorLog.h"
#include "ZorTestSupport.h"
#include "ZorWireFormat.h"
#include "zor.h"

namespace {

// Keeps every line it is given.
class LineRecorder final : public ZorLineSink {
 public:
  LineRecorder() { ZorLog::forgetCounts(); previous_ = Zor::setLineSink(this); }
  ~LineRecorder() { Zor::setLineSink(previous_); }

  void line(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
    changed_.notify_all();
  }
  bool waitFor(const std::string& part, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const std::string& l : lines_)
        if (l.find(part) != std::string::npos) return true;
      return false;
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  size_t containing(const std::string& part) {
    size_t n = 0;
    for (const std::string& l : lines()) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  ZorLineSink* previous_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// True when `line` is safe on a terminal: no control byte, no DEL.
bool printable(const std::string& line) {
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

TEST(ZorLines, areEscapedAndCut) {
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"plain text", 100, "plain text"},
      {"evil\x1b[2J\x07 id", 100, "evil\\x1B[2J\\x07 id"},
      {"caf\xc3\xa9 ok, \xff bad, \xc3 cut", 100, "caf\xc3\xa9 ok, \\xFF bad, \\xC3 cut"},
      {"line\nbreak\x7f", 100, "line\\x0Abreak\\x7F"},
      {std::string(2048, 'x'), 20, std::string(17, 'x') + "..."},
      {"\x1b\x1b\x1b\x1b\x1b\x1b", 10, "\\x1B..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string out = ZorLog::escaped(c.text, c.limit);
    EXPECT_EQ(out, c.expected);
    EXPECT_LE(out.size(), c.limit);
  }
}

TEST(ZorLines, aFloodOfOneKindGivesAFewLinesAndOtherKindsStillPass) {
  LineRecorder recorder;
  for (int i = 0; i < 3000; ++i) ZorLog::line("dropped:tank", "dropped a malformed message " + std::to_string(i));
  ZorLog::line("link-lost", "lost the connection");
  const std::vector<std::string> lines = recorder.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(ZorLog::linesPerWindow) + 1);
  EXPECT_EQ(lines.front(), "zor: dropped a malformed message 0");
  EXPECT_NE(lines[ZorLog::linesPerWindow - 1].find("(more like it held back for 10 s)"), std::string::npos);
  EXPECT_EQ(lines.back(), "zor: lost the connection");
}

// A delivery thread held in its handler while messages of three publications pour in: the queue
// keeps within its bound, and the last message of each publication is delivered, in publish order.
TEST(ZorDeliveryQueue, atItsBoundOnlyTheLatestMessageOfEachPublicationWaits) {
  LineRecorder recorder;
  constexpr size_t bound = 4 << 20;
  constexpr size_t messageBytes = 256 << 10;
  constexpr int perPublication = 200;
  const char* const publications[] = {"a", "b", "c"};

  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool finished = false;
  std::map<std::string, std::vector<int>> delivered;
  ZorDispatcher dispatcher(
      [&](ZorEvent& e) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return released; });
        if (e.kind == ZorEvent::Kind::LinkUp) finished = true;
        if (e.kind == ZorEvent::Kind::Data) delivered[e.name].push_back(static_cast<unsigned char>(e.payload.data()[0]));
        changed.notify_all();
      },
      bound);
  const std::string filler(messageBytes - 1, 'x');
  for (int i = 0; i < perPublication; ++i) {
    for (const char* publication : publications) {
      const std::string bytes = std::string(1, static_cast<char>(i)) + filler;
      dispatcher.post(ZorEvent(ZorEvent::Kind::Data, publication, ZorPayload::copyOf(bytes)));
    }
  }
  dispatcher.post(ZorEvent(ZorEvent::Kind::LinkUp));
  {
    std::unique_lock<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }));
  }
  size_t total = 0;
  for (const char* publication : publications) {
    SCOPED_TRACE(publication);
    const std::vector<int>& got = delivered[publication];
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), perPublication - 1);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
    total += got.size();
  }
  // What waited at once: the bound's worth, plus the latest of each publication.
  EXPECT_LE(total, bound / messageBytes + 3);
  EXPECT_EQ(dispatcher.skippedTotal(), 3 * perPublication - total);
  EXPECT_TRUE(recorder.waitFor("delivery queue at its bound of 4194304 bytes (ZOR_DELIVERY_QUEUE_BYTES): " +
                               std::to_string(3 * perPublication - total) + " older messages skipped"))
      << testing::PrintToString(recorder.lines());
}

// A plain MQTT client of the test that sends whatever bytes it is given.
class RawPublisher {
 public:
  explicit RawPublisher(int port) : mosq_(mosquitto_new(nullptr, true, nullptr)) {
    ok_ = mosquitto_connect(mosq_, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
          mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
  }
  ~RawPublisher() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  bool ok() const { return ok_; }
  bool publish(const std::string& topic, const std::string& payload) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                             false) == MOSQ_ERR_SUCCESS;
  }

 private:
  mosquitto* mosq_;
  bool ok_ = false;
};

std::string zorMessage(const std::string& publisher, int value) {
  ZorMessageHeader header;
  header.quality = 1;
  header.timestampNanos = 1;
  header.publisher = publisher;
  ZorData data;
  data.writeInt(value, "value");
  std::string message;
  ZorWireFormat::encodeHeader(header, message);
  ZorWireFormat::encodeFields(data, message);
  return message;
}

// Thousands of malformed messages on a subscribed publication, and forgeries on an own publication
// under two hostile publisher ids (escape sequences, 2 KB): a handful of lines, each escaped and short.
TEST(ZorLines, aHostilePublisherGetsAFewEscapedLines) {
  LineRecorder recorder;
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.log();
  std::unique_ptr<ZorFactory> factory(Zor::create("target", broker.url().c_str()));
  ASSERT_TRUE(factory->waitConnected(10000));
  ZorRecorder tank;
  factory->createSubscription("tank", &tank);
  ZorErrorRecorder ownErrors;
  ZorPublication* own = factory->createPublication("own", &ownErrors);
  ZorData d;
  d.writeInt(1, "value");
  own->publish(d, ZorTimestamp(1));
  ASSERT_TRUE(factory->flush(10000));

  RawPublisher raw(broker.port());
  ASSERT_TRUE(raw.ok());
  const std::string ids[] = {"evil\x1b[2J\x07\x1b]0;owned\x07", std::string(2048, 'f') + "\x1b[31m"};
  for (int i = 0; i < 1500; ++i) {
    ASSERT_TRUE(raw.publish("zor/v1/data/tank", "\x1b[2J not a zor message " + std::to_string(i)));
    ASSERT_TRUE(raw.publish("zor/v1/data/tank", "\x07\xff\xfe"));
    for (const std::string& id : ids) ASSERT_TRUE(raw.publish("zor/v1/data/own", zorMessage(id, 666)));
  }
  // Sent last, so everything before it has been handled once it arrives.
  ASSERT_TRUE(raw.publish("zor/v1/data/tank", zorMessage("plant", 99)));
  ASSERT_TRUE(tank.waitIntValue("value", 99, 30000));
  // A writer of an own publication is judged once its liveness is known or a grace has passed.
  ASSERT_TRUE(ownErrors.waitCount(1));

  const std::vector<std::string> lines = recorder.lines();
  EXPECT_GE(recorder.containing("dropped a malformed message of publication 'tank'"), 1u);
  EXPECT_GE(recorder.containing("publication 'own' was written by"), 1u);
  // Two kinds, each at most its window's share twice over (a window may close during the flood).
  EXPECT_LE(lines.size(), static_cast<size_t>(4 * ZorLog::linesPerWindow) + 2) << testing::PrintToString(lines);
  for (const std::string& line : lines) {
    EXPECT_TRUE(printable(line)) << line;
    EXPECT_LE(line.size(), ZorLog::maxLineBytes + 80) << line;
  }
  factory.reset();
}

}  // namespace
