// Nothing outside zorbridge freezes or floods it: standard error (or both streams) a pipe nobody
// reads, a burst of large messages, clients that hold the metrics endpoint, a port already taken.
// A real broker, the bridge as a process, the tools a person would use.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ZorData.h"
#include "ZorWireFormat.h"
#include "core/tests/BridgeSystem.h"
#include "core/tests/E2EProject.h"
#include "testsupport/FreePort.h"
#include "testsupport/Sanitizers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::Stream;
constexpr auto kDeadline = BridgeSystem::kDeadline;
// What the service unit gives the bridge to end after SIGTERM.
constexpr auto kStopTimeout = 10s;

// A plain MQTT client of the test that sends whatever bytes it is given.
class RawPublisher {
 public:
  explicit RawPublisher(int port) : mosq_(mosquitto_new(nullptr, true, nullptr)) {
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    ok_ = mosquitto_connect(mosq_, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
          mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
  }
  ~RawPublisher() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  bool ok() const { return ok_; }
  bool publish(const std::string& publication, const std::string& payload) {
    const std::string topic = "zor/v1/data/" + publication;
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                             false) == MOSQ_ERR_SUCCESS;
  }

 private:
  mosquitto* mosq_;
  bool ok_ = false;
};

// Well-formed messages of the e2e project's plant (speed, count, state), with `padding` more bytes of
// one-byte strings in a field nobody maps, so that each is large and costs its decoder some work. Made
// once; each message is the same bytes with its own count, so that the test sends faster than the
// bridge decodes.
class PlantMessages {
 public:
  explicit PlantMessages(size_t padding) {
    ZorMessageHeader header;
    header.quality = 1;
    header.timestampNanos = 1;
    header.publisher = "burst@test-1-0-0001";
    ZorData data;
    data.writeDouble(1.5, "speed");
    data.writeInt(marker, "count");
    data.writeString("burst", "state");
    const std::vector<std::string> strings(padding / 2, std::string(1, 'p'));
    data.writeStringArray(strings.data(), static_cast<int>(strings.size()), "padding");
    ZorWireFormat::encodeHeader(header, bytes_);
    ZorWireFormat::encodeFields(data, bytes_);
    const int32_t m = marker;
    countAt_ = bytes_.find(std::string(reinterpret_cast<const char*>(&m), sizeof m));
  }
  const std::string& with(int32_t count) {
    if (countAt_ != std::string::npos) std::memcpy(&bytes_[countAt_], &count, sizeof count);
    return bytes_;
  }

 private:
  static constexpr int32_t marker = 0x5A5A1234;
  std::string bytes_;
  size_t countAt_ = std::string::npos;
};

// A named pipe whose reading end the test holds open and never reads, filled to the brim once the
// bridge is up: every write to it blocks.
class UnreadPipe {
 public:
  explicit UnreadPipe(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0600) != 0) return;
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~UnreadPipe() {
    if (writer_ >= 0) close(writer_);
    if (reader_ >= 0) close(reader_);
  }
  bool ok() const { return reader_ >= 0; }
  const std::string& path() const { return path_; }
  // Writes until the pipe takes no more; true when it is full.
  bool fill() {
    writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer_ < 0) return false;
    const std::string block(4096, '.');
    for (int i = 0; i < 1 << 16; ++i) {
      if (write(writer_, block.data(), block.size()) < 0) return errno == EAGAIN;
    }
    return false;
  }

 private:
  std::string path_;
  int reader_ = -1;
  int writer_ = -1;
};

class ZorBridgeStall : public testing::Test {
 protected:
  std::string dir() const { return fs::path(system.portFile()).parent_path().string(); }

  // Starts zorbridge on the e2e project with these streams; null, with a failure, when its control
  // port did not open (its output may be unread, so the port file is what tells).
  std::unique_ptr<ChildProcess> startBridge(ChildOptions options, const std::string& zorSettings = "") {
    system.writeProject(kE2EProject, "E2EBridge", zorSettings);
    if (!system.broker().running() && !system.broker().start()) {
      ADD_FAILURE() << "mosquitto did not start: " << system.broker().log();
      return nullptr;
    }
    fs::remove(system.portFile());
    options.environment["ZOR_BROKER"] = system.broker().url();
    options.stopSignal = SIGKILL;
    auto bridge = std::make_unique<ChildProcess>(
        ZORBRIDGE_PATH, std::vector<std::string>{"-num", "1", "-config", dir() + "/config"}, options);
    if (!eventually([&] { return fs::exists(system.portFile()) && fs::file_size(system.portFile()) > 0; }, kDeadline)) {
      ADD_FAILURE() << "zorbridge opened no control port";
      return nullptr;
    }
    return bridge;
  }

  // True once in1.count has changed from what it is now, within the deadline.
  bool valuesFlow() {
    const std::string before = system.get("in1.count");
    return eventually([&] { return system.get("in1.count") != before; }, kDeadline);
  }

  BridgeSystem system{testing::UnitTest::GetInstance()->current_test_info()->name()};
};

struct StreamCase {
  const char* name;
  bool bothStreams;  // standard output on the same unread pipe, as the service unit's journal has them
};

class ZorBridgeUnreadStreams : public ZorBridgeStall, public testing::WithParamInterface<StreamCase> {};

// Standard error (or both streams, on one descriptor) a pipe nobody reads, full: a flood of malformed
// messages, a broker restart and a SCADA write go by as if the pipe were read, and SIGTERM ends the
// bridge with 0 within the unit's stop time-out.
TEST_P(ZorBridgeUnreadStreams, neverStopValuesReconnectionOrTheStop) {
  UnreadPipe pipe(dir() + "/journal");
  ASSERT_TRUE(pipe.ok());
  ChildOptions options;
  options.err = Stream::toFile(pipe.path());
  options.out = GetParam().bothStreams ? Stream::toFile(pipe.path()) : Stream::discarded();
  auto bridge = startBridge(options);
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(pipe.fill());

  auto plant = system.startPublisher({"e2e/plant", "--publisher", "plant", "--count", "0", "--rate", "50",
                                      "double:speed={n}", "int:count={n}", "string:state=running"});
  ASSERT_TRUE(valuesFlow());
  auto subscriber = system.subscribe({"e2e/out"});
  ASSERT_TRUE(subscriber->waitForOutput("pub=\"e2e/out\"", kDeadline)) << subscriber->output();

  // Every one of them is a line of the library and an error of the subscription.
  {
    RawPublisher raw(system.broker().port());
    ASSERT_TRUE(raw.ok());
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(raw.publish("e2e/plant", "\x1b[2J not zor " + std::to_string(i)));
  }
  EXPECT_TRUE(valuesFlow());

  system.broker().stop();
  ASSERT_TRUE(system.broker().start()) << system.broker().log();
  EXPECT_TRUE(valuesFlow());
  size_t from = subscriber->outputSize();
  system.set("out1.b", "4711");
  EXPECT_TRUE(subscriber->waitForOutput("int:b=4711", kDeadline, from)) << subscriber->output();

  const auto stopping = std::chrono::steady_clock::now();
  bridge->signal(SIGTERM);
  ASSERT_TRUE(bridge->waitExit(kStopTimeout)) << "still running " << kStopTimeout.count() << " s after SIGTERM";
  EXPECT_EQ(bridge->exitCode(), 0);
  printf("ended %lld ms after SIGTERM\n",
         static_cast<long long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping).count()));
}

INSTANTIATE_TEST_SUITE_P(Streams, ZorBridgeUnreadStreams,
                         testing::Values(StreamCase{"standardError", false}, StreamCase{"bothOnOnePipe", true}),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A memory figure of a process in KiB ("VmHWM": its peak resident memory, "VmRSS": now), 0 when
// unknown.
long memoryKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return 0;
}

// Hundreds of messages of almost 1 MiB sent at once to two subscribed publications: the bridge's
// resident memory stays within the delivery queue's bound and some room, and the latest value of each
// publication reaches its elements.
TEST_F(ZorBridgeStall, aBurstOfLargeMessagesKeepsMemoryBoundedAndDeliversTheLatest) {
  auto bridge = startBridge({});
  ASSERT_TRUE(bridge);
  system.set("zorClients", "[\"in1.speed\", \"in1.count\", \"in1.state\", \"in2.speed\", \"in2.count\"]");
  system.publish({"e2e/other", "double:speed=0.5", "int:count=1"});
  std::string last;
  ASSERT_TRUE(system.waitForValues({{"in2.count", "1"}}, kDeadline, last)) << last;
  const long before = memoryKb(bridge->pid(), "VmHWM");
  ASSERT_GT(before, 0);

  constexpr int burst = 400;
  constexpr size_t padding = 960 * 1000;
  {
    RawPublisher raw(system.broker().port());
    ASSERT_TRUE(raw.ok());
    PlantMessages messages(padding);
    for (int i = 1; i <= burst; ++i) {
      ASSERT_TRUE(raw.publish("e2e/plant", messages.with(i)));
      ASSERT_TRUE(raw.publish("e2e/other", messages.with(i)));
    }
    ASSERT_TRUE(system.waitForValues({{"in1.count", std::to_string(burst)}, {"in2.count", std::to_string(burst)}},
                                     60s, last))
        << last;
  }
  const long peak = memoryKb(bridge->pid(), "VmHWM");
  printf("peak resident memory: %ld KiB before the burst, %ld KiB after %d messages of %zu KB on each of two "
         "publications\n",
         before, peak, burst, padding / 1000);
  RecordProperty("peak_resident_kib", static_cast<int>(peak));
  // The default bound is 16 MiB; without one the queue held hundreds of them.
  if (testsupport::kResidentMemoryMeaningful) {
    EXPECT_LT(peak - before, 160L * 1024) << "peak " << peak << " KiB";
    // What the burst took goes back: what stays is less than one queue bound.
    EXPECT_TRUE(eventually([&] { return memoryKb(bridge->pid(), "VmRSS") < before + 16L * 1024; }, kDeadline))
        << "resident " << memoryKb(bridge->pid(), "VmRSS") << " KiB once quiet";
  }
  printf("resident once quiet: %ld KiB\n", memoryKb(bridge->pid(), "VmRSS"));
}

// One TCP connection to 127.0.0.1:`port`; -1 when refused.
int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A GET of /metrics; the response that came within `deadline`, whole or not.
std::string scrapeWithin(int port, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  const int fd = connectTo(port);
  if (fd < 0) return "";
  const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string response;
  if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[8192];
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
      pollfd p{fd, POLLIN, 0};
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
      if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      response.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return response;
}

// A client that sends its request a byte a second and fifty that connect and say nothing: a scrape
// is still answered within 2 s.
TEST_F(ZorBridgeStall, clientsThatHoldConnectionsDoNotHoldTheMetrics) {
  const int port = testsupport::freeLoopbackPort();
  auto bridge = startBridge({}, "metricsPort = " + std::to_string(port) + "\n");
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->waitForOutput("zorbridge: metrics at", kDeadline)) << bridge->output();
  ASSERT_NE(scrapeWithin(port, kDeadline).find("200 OK"), std::string::npos);

  std::atomic<bool> done{false};
  const int slow = connectTo(port);
  ASSERT_GE(slow, 0);
  std::thread slowClient([&] {
    const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    for (size_t i = 0; i < request.size() && !done; ++i) {
      if (write(slow, &request[i], 1) != 1) break;
      for (int tenth = 0; tenth < 10 && !done; ++tenth) std::this_thread::sleep_for(100ms);  // the client's pace
    }
  });
  std::vector<int> idle;
  for (int i = 0; i < 50; ++i) {
    const int fd = connectTo(port);
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), 50u);

  const std::string scrape = scrapeWithin(port, 2s);
  EXPECT_NE(scrape.find("200 OK"), std::string::npos) << "no scrape answered within 2 s: " << scrape;
  EXPECT_NE(scrape.find("zorbridge_broker_connected"), std::string::npos);
  done = true;
  slowClient.join();
  close(slow);
  for (int fd : idle) close(fd);
}

// A metrics port that another process holds: the system's reason, exit code 2, and no line about a
// signal that never came.
TEST_F(ZorBridgeStall, aTakenMetricsPortIsToldWithTheSystemsReason) {
  const int port = testsupport::freeLoopbackPort();
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);

  system.writeProject(kE2EProject, "E2EBridge", "metricsPort = " + std::to_string(port) + "\n");
  ASSERT_TRUE(system.broker().start()) << system.broker().log();
  ChildProcess bridge(ZORBRIDGE_PATH, {"-num", "1", "-config", dir() + "/config"}, {{"ZOR_BROKER", system.broker().url()}});
  ASSERT_TRUE(bridge.waitExit(kDeadline)) << bridge.output();
  close(holder);
  EXPECT_EQ(bridge.exitCode(), 2) << bridge.output();
  EXPECT_NE(bridge.output().find("zorbridge: cannot start: cannot serve metrics on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << bridge.output();
  EXPECT_NE(bridge.output().find("Address already in use"), std::string::npos) << bridge.output();
  EXPECT_EQ(bridge.output().find("null context"), std::string::npos) << bridge.output();
  EXPECT_EQ(bridge.output().find("stopping on"), std::string::npos) << bridge.output();
}

}  // namespace
