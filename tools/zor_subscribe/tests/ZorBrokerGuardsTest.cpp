// The tools as processes against a real broker: a message over the size limit, and a broker whose
// access list lets each client write only its own liveness marker and publications.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/MosquittoBroker.h"
#include "ZorData.h"
#include "ZorNames.h"
#include "ZorWireFormat.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Sanitizers.h"

namespace {

using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::Stream;

std::unique_ptr<ChildProcess> startTool(const char* program, const std::vector<std::string>& args,
                                        std::map<std::string, std::string> environment) {
  return std::make_unique<ChildProcess>(program, args, ChildOptions::with(std::move(environment), Stream::captured(),
                                                                          Stream::passed()));
}

// Resident memory of a process in KiB; -1 when it cannot be read.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A well-formed Zor message with one int field, as any client could make one.
std::string zorMessage(const std::string& publisher, const char* tag, int value) {
  ZorMessageHeader header;
  header.quality = 1;
  header.timestampNanos = 1;
  header.publisher = publisher;
  ZorData data;
  data.writeInt(value, tag);
  std::string message;
  ZorWireFormat::encodeHeader(header, message);
  ZorWireFormat::encodeFields(data, message);
  return message;
}

// A plain MQTT client of the test, with its own network thread.
class RawClient {
 public:
  RawClient(int port, const char* user, const char* password) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, nullptr);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (user) mosquitto_username_pw_set(mosq_, user, password);
    ok_ = mosquitto_connect(mosq_, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
          mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
  }
  ~RawClient() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  bool ok() const { return ok_; }
  bool publish(const std::string& topic, const std::string& payload, bool retain) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.empty() ? nullptr : payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
  }

 private:
  mosquitto* mosq_ = nullptr;
  bool ok_ = false;
};

TEST(ZorBrokerGuards, messagesOverTheSizeLimitAreDroppedUnreadAndTheMemoryGoesBack) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::map<std::string, std::string> env = {{"ZOR_BROKER", broker.url()}};
  auto sub = startTool(ZOR_SUBSCRIBE, {"big"}, env);
  // A small value first: once it is printed, the subscriber is subscribed and settled.
  auto pub = startTool(ZOR_PUBLISH, {"big", "int:value=1"}, env);
  ASSERT_EQ(pub->finish(std::chrono::seconds(20)), 0) << pub->output();
  ASSERT_TRUE(sub->waitForOutput("data pub=\"big\"", std::chrono::seconds(10))) << sub->output();
  const long before = residentKiB(sub->pid());
  ASSERT_GT(before, 0);

  RawClient raw(broker.port(), nullptr, nullptr);
  ASSERT_TRUE(raw.ok());
  const std::string tenMegabytes(10 * 1000 * 1000, 'x');
  const std::string report =
      "error pub=\"big\" text=\"message of publication 'big' dropped: 10000000 bytes, over the limit of 1048576 "
      "(ZOR_MAX_MESSAGE_BYTES)\"";
  // Several, since the heap keeps a freed block of a size it has seen before.
  size_t from = sub->outputSize();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(raw.publish("zor/v1/data/big", tenMegabytes, false));
    ASSERT_TRUE(sub->waitForOutput(report, std::chrono::seconds(20), from)) << sub->output();
    from = sub->output().find(report, from) + report.size();
  }
  // The memory is handed back just after the report; waited for with a deadline.
  long after = residentKiB(sub->pid());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (testsupport::kResidentMemoryMeaningful && after > before + 4096 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = residentKiB(sub->pid());
  }
  // Under AddressSanitizer freed memory stays in quarantine: nothing to measure there.
  if (testsupport::kResidentMemoryMeaningful) {
    EXPECT_LE(after, before + 4096) << "resident KiB before " << before << ", after " << after;
  }
  // The subscription goes on.
  auto next = startTool(ZOR_PUBLISH, {"big", "int:value=2"}, env);
  ASSERT_EQ(next->finish(std::chrono::seconds(20)), 0) << next->output();
  EXPECT_TRUE(sub->waitForOutput("int:value=2", std::chrono::seconds(10))) << sub->output();
}

const std::string accessList = MosquittoBroker::guideAccessList();

TEST(ZorBrokerGuards, theDeploymentGuideShowsTheAccessListTheTestsUse) {
  std::ifstream guide(ZOR_DEPLOYMENT_GUIDE);
  std::stringstream text;
  text << guide.rdbuf();
  ASSERT_NE(accessList, "");
  EXPECT_NE(text.str().find("```\n" + accessList + "```\n"), std::string::npos)
      << "docs/zorbridge-deployment.md does not show the access list of this test";
}

TEST(ZorBrokerGuards, anAccessListKeepsEachClientToItsOwnMarkerAndPublications) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.requireLogins({{"plant", "plant-secret"}, {"zorbridge", "bridge-secret"}}));
  broker.useAcl(accessList);
  ASSERT_TRUE(broker.start()) << broker.log();
  auto as = [&](const char* user, const char* password) {
    return std::map<std::string, std::string>{
        {"ZOR_BROKER", broker.url()}, {"ZOR_USERNAME", user}, {"ZOR_PASSWORD", password}};
  };
  auto owner = startTool(ZOR_PUBLISH, {"--publisher", "owner", "--linger", "-1", "plant/level", "int:level=7"},
                         as("plant", "plant-secret"));
  auto sub = startTool(ZOR_SUBSCRIBE, {"plant/level", "scada/marker"}, as("zorbridge", "bridge-secret"));
  ASSERT_TRUE(sub->waitForOutput("connected pub=\"plant/level\"", std::chrono::seconds(15))) << sub->output();
  ASSERT_TRUE(sub->waitForOutput("int:level=7", std::chrono::seconds(10))) << sub->output();
  const std::string out = sub->output();
  const size_t at = out.find("publisher=\"owner@");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string ownerId = out.substr(at + 11, out.find('"', at + 11) - at - 11);

  // A client of another user forges a value of the plant's publication and removes the owner's marker;
  // then it writes its own publication, which the broker lets through.
  RawClient forger(broker.port(), "zorbridge", "bridge-secret");
  ASSERT_TRUE(forger.ok());
  ASSERT_TRUE(forger.publish("zor/v1/data/plant/level", zorMessage("forger@x-1-0-0000", "level", 666), true));
  ASSERT_TRUE(forger.publish(ZorNames::clientTopic(ownerId), "", true));
  ASSERT_TRUE(forger.publish("zor/v1/data/scada/marker", zorMessage("forger@x-1-0-0000", "done", 1), true));
  ASSERT_TRUE(sub->waitForOutput("data pub=\"scada/marker\"", std::chrono::seconds(10))) << sub->output();
  const std::string seen = sub->output();
  EXPECT_EQ(seen.find("666"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("disconnected pub=\"plant/level\""), std::string::npos) << seen;
  EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
}

}  // namespace

namespace {

TEST(ZorBrokerGuards, zorPublishSaysWhyAndEndsWithAFailureWhenTheBrokerRefusesItsMessage) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.requireLogins({{"plant", "plant-secret"}, {"zorbridge", "bridge-secret"}}));
  broker.useAcl(accessList);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::map<std::string, std::string> plant = {
      {"ZOR_BROKER", broker.url()}, {"ZOR_USERNAME", "plant"}, {"ZOR_PASSWORD", "plant-secret"}};
  const struct {
    const char* publication;
    int status;
    const char* said;
  } cases[] = {
      {"scada/pump1", 1, "publication 'scada/pump1' was refused by the broker: not authorized"},
      {"plant/pump1", 0, "1 message on plant/pump1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.publication);
    ChildProcess pub(ZOR_PUBLISH, {c.publication, "int:v=1"}, plant);
    EXPECT_EQ(pub.finish(std::chrono::seconds(20)), c.status) << pub.output();
    EXPECT_NE(pub.output().find(c.said), std::string::npos) << pub.output();
  }
}

}  // namespace
