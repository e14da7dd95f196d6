// zorbridge as an operator runs it: what it writes on standard output and error under a reader that
// does not read and under floods of bad messages, its metrics scraped over HTTP, its signals, and
// start-up failures. A real broker, the bridge as a process, the tools a person would use.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "core/tests/BridgeSystem.h"
#include "core/tests/E2EProject.h"
#include "testsupport/FreePort.h"
#include "zbVersion.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::Stream;
constexpr auto kDeadline = BridgeSystem::kDeadline;

// The e2e project with one more, buffered publication (50 ms), so that lateness is measured.
std::string projectWithBufferedGroup() {
  std::string project = kE2EProject;
  const std::string from = R"(value zorPublications ["e2e/out\x1A0\x1Aout1.a\x1Aa\x1Aout1.b\x1Ab"])";
  project.replace(project.find(from), from.size(),
                  R"(value zorPublications ["e2e/out\x1A0\x1Aout1.a\x1Aa\x1Aout1.b\x1Ab", "e2e/slow\x1A)"
                  R"(50\x1Aout1.a\x1Aa"])");
  return project;
}

// One GET over a real TCP connection; the whole response, or "" when it did not come in time.
std::string httpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      char buffer[8192];
      while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        response.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  return response;
}

// The value of the sample `series` (name with its labels, as written) in a scrape; -1 when absent.
double sample(const std::string& scrape, const std::string& series) {
  std::istringstream lines(scrape);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  return -1;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class ZorBridgeOperation : public testing::Test {
 protected:
  std::string dir() const { return fs::path(system.portFile()).parent_path().string(); }

  // Adds `lines` to the "zor" section of the project's configuration.
  void addToZorSection(const std::string& lines) {
    std::ifstream in(dir() + "/config");
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    config.insert(config.find("[zor]\n") + 6, lines);
    std::ofstream(dir() + "/config") << config;
  }

  // Starts zorbridge on the project with these streams and extra environment; stderr must be
  // captured (or go with stdout). Null, with a failure, when it did not come up.
  std::unique_ptr<ChildProcess> startBridge(ChildOptions options, const std::vector<std::string>& extraArguments = {}) {
    if (!system.broker().running() && !system.broker().start()) {
      ADD_FAILURE() << "mosquitto did not start: " << system.broker().log();
      return nullptr;
    }
    fs::remove(system.portFile());
    options.environment["ZOR_BROKER"] = system.broker().url();
    std::vector<std::string> arguments{"-num", "1", "-config", dir() + "/config"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    auto bridge = std::make_unique<ChildProcess>(ZORBRIDGE_PATH, arguments, options);
    if (!bridge->waitForOutput("zorbridge: connected to the broker", kDeadline) ||
        !bridge->waitForOutput("control port listening", kDeadline)) {
      ADD_FAILURE() << "zorbridge did not come up: " << bridge->output();
      return nullptr;
    }
    return bridge;
  }

  BridgeSystem system{testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// Standard output goes into a pipe that nobody reads. The bridge has a lot to say (a client list of
// thousands of names that are no DPEs) and still writes every Zor value into the SCADA side; once the
// pipe is read, every line is whole and a line tells how many reports were dropped.
TEST_F(ZorBridgeOperation, aStandardOutputNobodyReadsNeverStopsTheValues) {
  system.writeProject(kE2EProject);
  const std::string fifo = dir() + "/stdout";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading first, so that the bridge's open for writing does not wait; never read until
  // the end of the test.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ChildOptions options;
  options.out = Stream::toFile(fifo);
  options.environment["ZORBRIDGE_OUTPUT_BACKLOG"] = "16384";
  auto bridge = startBridge(options);
  ASSERT_TRUE(bridge);

  std::string list = "[\"in1.speed\", \"in1.count\", \"in1.state\"";
  for (int i = 0; i < 3000; ++i) list += ", \"missing" + std::to_string(i) + "\"";
  list += "]";
  system.set("zorClients", list);

  for (int round = 1; round <= 3; ++round) {
    const std::string count = std::to_string(700 + round);
    system.publish({"e2e/plant", "double:speed=1.5", "int:count=" + count, "string:state=on"});
    std::string last;
    EXPECT_TRUE(system.waitForValues({{"in1.count", count}}, kDeadline, last)) << last << bridge->output();
  }
  EXPECT_TRUE(bridge->running());

  // Now read it all.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  char buffer[65536];
  while (out.find("reports dropped") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{reader, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
  }
  close(reader);
  const std::regex dropped("ERROR: bridgeReport 90 ([0-9]+) reports dropped: standard output did not take them in time\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(out, match, dropped)) << out.substr(0, 2000);
  EXPECT_GT(std::stoul(match[1]), 0u);
  // Every line is a whole report.
  std::istringstream lines(out.substr(0, out.rfind('\n') + 1));
  std::string line;
  const std::regex report("(ERROR: (ZORClientManager 114 DPE missing[0-9]+ is not a valid DPE - ignoring|"
                          "bridgeReport 90 [0-9]+ reports dropped: standard output did not take them in time))|"
                          "(Created|Destroyed) .*");
  while (std::getline(lines, line)) EXPECT_TRUE(std::regex_match(line, report)) << line;
}

// A publisher sends thousands of messages the bridge cannot convert: each distinct error is written
// once while the flood goes on, and its summary comes when the bridge stops, after the closing line.
TEST_F(ZorBridgeOperation, aFloodOfBadMessagesGivesBoundedOutput) {
  system.writeProject(kE2EProject);
  ASSERT_TRUE(system.startBridge());
  ChildProcess& bridge = system.bridge();
  system.publish({"e2e/plant", "--count", "3000", "--rate", "0", "int[]:count=1,2", "int[]:speed=3", "int[]:state=4"});
  // The last message, good, shows that all before it have been handled.
  system.publish({"e2e/plant", "double:speed=2.5", "int:count=99", "string:state=end"});
  std::string last;
  ASSERT_TRUE(system.waitForValues({{"in1.count", "99"}}, kDeadline, last)) << last;

  const std::string during = bridge.output();
  const size_t errors = occurrences(during, "ERROR:");
  EXPECT_GE(errors, 1u) << during;
  EXPECT_LE(errors, 6u) << during;

  bridge.signal(SIGTERM);
  ASSERT_TRUE(bridge.waitExit(kDeadline));
  EXPECT_EQ(bridge.exitCode(), 0);
  const std::string all = bridge.output();
  EXPECT_NE(all.find("zorbridge: stopping on SIGTERM"), std::string::npos) << all;
  const std::regex summary("ERROR: CzorDataMapping [0-9]+ .* \\.\\.\\. repeated ([0-9]+) times in the last 10 s\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(all, match, summary)) << all;
  EXPECT_GE(std::stoul(match[1]), 1000u);
  EXPECT_LE(occurrences(all, "\n"), 40u) << all;
}

// The metrics endpoint during a run: the broker gauge, values in and out, lists applied, the queue,
// lateness of the buffered group, and reconnects after the broker was away.
TEST_F(ZorBridgeOperation, metricsScrapedOverHttpFollowTheRun) {
  system.writeProject(projectWithBufferedGroup());
  const int port = testsupport::freeLoopbackPort();
  addToZorSection("metricsPort = " + std::to_string(port) + "\n");
  auto bridge = startBridge({});
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(bridge->waitForOutput("zorbridge: metrics at http://127.0.0.1:" + std::to_string(port) + "/metrics", kDeadline))
      << bridge->output();

  // The endpoint is up before the broker connection and the first list applications: scrape until
  // both lists have been applied once.
  std::string scrape;
  const auto ready = [&scrape] {
    return sample(scrape, "zorbridge_config_list_applications_total{list=\"client\"}") >= 1 &&
           sample(scrape, "zorbridge_config_list_applications_total{list=\"publication\"}") >= 1 &&
           sample(scrape, "zorbridge_broker_connected") == 1;
  };
  const auto readyBy = std::chrono::steady_clock::now() + kDeadline;
  for (scrape = httpGet(port, "/metrics"); !ready() && std::chrono::steady_clock::now() < readyBy;
       scrape = httpGet(port, "/metrics")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the endpoint, bounded by the deadline
  }
  ASSERT_NE(scrape.find("200 OK"), std::string::npos) << scrape;
  EXPECT_EQ(sample(scrape, "zorbridge_broker_connected"), 1) << scrape;
  EXPECT_GE(sample(scrape, "zorbridge_config_list_applications_total{list=\"client\"}"), 1) << scrape;
  EXPECT_GE(sample(scrape, "zorbridge_config_list_applications_total{list=\"publication\"}"), 1) << scrape;
  // Both groups exist and neither has had a value: their subscribers see them invalid, and so do the metrics.
  EXPECT_EQ(sample(scrape, "zorbridge_groups_invalid"), 2) << scrape;
  EXPECT_EQ(sample(scrape, "zorbridge_group_invalid{publication=\"e2e/out\"}"), 1) << scrape;
  EXPECT_EQ(sample(scrape, "zorbridge_build_info{version=\"" ZB_VERSION "\"}"), 1) << scrape;
  EXPECT_GT(sample(scrape, "process_resident_memory_bytes"), 0) << scrape;
  EXPECT_GE(sample(scrape, "process_open_fds"), 3) << scrape;
  EXPECT_GE(sample(scrape, "process_cpu_seconds_total"), 0) << scrape;
  EXPECT_GT(sample(scrape, "process_start_time_seconds"), 1.7e9) << scrape;
  const double receivedBefore = std::max(0.0, sample(scrape, "zorbridge_zor_messages_received_total{publication=\"e2e/plant\"}"));
  const double publishesBefore = std::max(0.0, sample(scrape, "zorbridge_group_publishes_total{publication=\"e2e/slow\"}"));
  // Every family is the bridge's own, by the naming conventions, but the standard process families.
  std::istringstream lines(scrape);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("# TYPE ", 0) == 0 && line.find("exposer_") == std::string::npos &&
        line.rfind("# TYPE process_", 0) != 0) {
      EXPECT_EQ(line.rfind("# TYPE zorbridge_", 0), 0u) << line;
    }
  }

  for (int i = 1; i <= 3; ++i) {
    system.publish({"e2e/plant", "double:speed=" + std::to_string(i), "int:count=" + std::to_string(i), "string:state=x"});
    system.set("out1.a", std::to_string(i) + ".5");
  }
  EXPECT_TRUE(eventually(
      [&] {
        scrape = httpGet(port, "/metrics");
        return sample(scrape, "zorbridge_zor_messages_received_total{publication=\"e2e/plant\"}") >= receivedBefore + 3 &&
               sample(scrape, "zorbridge_group_publishes_total{publication=\"e2e/slow\"}") >= publishesBefore + 1;
      },
      kDeadline))
      << scrape;
  EXPECT_GE(sample(scrape, "zorbridge_values_written_total{publication=\"e2e/plant\"}"), 9) << scrape;
  EXPECT_GE(sample(scrape, "zorbridge_update_queue_depth_max"), 1) << scrape;
  EXPECT_GE(sample(scrape, "zorbridge_publication_lateness_seconds_count"), 1) << scrape;
  EXPECT_EQ(sample(scrape, "zorbridge_publication_lateness_seconds_bucket{le=\"+Inf\"}"),
            sample(scrape, "zorbridge_publication_lateness_seconds_count"))
      << scrape;
  EXPECT_EQ(sample(scrape, "zorbridge_groups_invalid"), 0) << scrape;
  EXPECT_EQ(sample(scrape, "zorbridge_broker_reconnects_total"), 0) << scrape;

  // A client list with one name that is no DPE.
  system.set("zorClients", "[\"in1.speed\", \"in1.count\", \"in1.state\", \"no.such\"]");
  EXPECT_TRUE(eventually([&] { return sample(httpGet(port, "/metrics"), "zorbridge_client_dpes_invalid") == 1; }, kDeadline));

  system.broker().stop(0);
  EXPECT_TRUE(eventually([&] { return sample(httpGet(port, "/metrics"), "zorbridge_broker_connected") == 0; }, kDeadline));
  ASSERT_TRUE(system.broker().start()) << system.broker().log();
  EXPECT_TRUE(eventually(
      [&] {
        scrape = httpGet(port, "/metrics");
        return sample(scrape, "zorbridge_broker_connected") == 1 && sample(scrape, "zorbridge_broker_reconnects_total") == 1;
      },
      kDeadline))
      << scrape;
}

// /health over HTTP: 200 "ok" once the broker is connected and both lists are applied, 503 with the
// reason while the broker is away, 200 again when it is back.
TEST_F(ZorBridgeOperation, healthOverHttpFollowsTheBrokerAndTheLists) {
  system.writeProject(kE2EProject);
  const int port = testsupport::freeLoopbackPort();
  addToZorSection("metricsPort = " + std::to_string(port) + "\n");
  auto bridge = startBridge({});
  ASSERT_TRUE(bridge);
  std::string answer;
  const auto answers = [&](const std::string& status, const std::string& body) {
    answer = httpGet(port, "/health");
    return answer.rfind("HTTP/1.0 " + status, 0) == 0 && answer.size() >= body.size() &&
           answer.compare(answer.size() - body.size(), body.size(), body) == 0;
  };
  EXPECT_TRUE(eventually([&] { return answers("200", "\r\n\r\nok\n"); }, kDeadline)) << answer;

  system.broker().stop(0);
  EXPECT_TRUE(eventually([&] { return answers("503", "\r\n\r\nbroker not connected\n"); }, kDeadline)) << answer;
  // The metrics are still served beside it.
  EXPECT_EQ(sample(httpGet(port, "/metrics"), "zorbridge_broker_connected"), 0);

  ASSERT_TRUE(system.broker().start()) << system.broker().log();
  EXPECT_TRUE(eventually([&] { return answers("200", "\r\n\r\nok\n"); }, kDeadline)) << answer;
}

// An int and then a text for a float element (no conversion exists for either), and a text for an
// int element: each failure is the system's line, then a line naming element, publication, tag and
// both types; each is counted, and the two mismatches of one element are not merged by the repeat
// filter.
TEST_F(ZorBridgeOperation, aTypeMismatchNamesItsElementAndIsCounted) {
  system.writeProject(kE2EProject);
  const int port = testsupport::freeLoopbackPort();
  addToZorSection("metricsPort = " + std::to_string(port) + "\n");
  auto bridge = startBridge({});
  ASSERT_TRUE(bridge);
  system.publish({"e2e/plant", "int:speed=5", "int:count=1", "string:state=a"});
  std::string last;
  ASSERT_TRUE(system.waitForValues({{"in1.count", "1"}, {"in1.state", "\"a\""}}, kDeadline, last)) << last;
  system.publish({"e2e/plant", "string:speed=fast", "string:count=many", "string:state=b"});

  const std::string noConverter = "ERROR: CzorDataMapping 73 Can not find converter (1)\n";
  const std::string notConverted =
      "ERROR: CzorDataMapping 98 Failed to convert either the value or quality from e2e/plant\\x1Acount to in1.count\n";
  const std::string reports[] = {
      noConverter + "ERROR: CzorDataMapping 74 element in1.speed, publication e2e/plant, tag speed: Zor type int, "
                    "element type float\n",
      noConverter + "ERROR: CzorDataMapping 74 element in1.speed, publication e2e/plant, tag speed: Zor type string, "
                    "element type float\n",
      notConverted + "ERROR: CzorDataMapping 99 element in1.count, publication e2e/plant, tag count: Zor type string "
                     "(converter found for int), element type int\n",
  };
  for (const std::string& report : reports) EXPECT_TRUE(bridge->waitForOutput(report, kDeadline)) << bridge->output();
  std::string scrape;
  EXPECT_TRUE(eventually(
      [&] { return sample(scrape = httpGet(port, "/metrics"), "zorbridge_conversion_failures_total") >= 3; }, kDeadline))
      << scrape;
}

// Another live publisher of a publication the bridge publishes: the library tells the group's error
// handler; the system's line is followed by one naming the publication and the fault, and it is counted.
TEST_F(ZorBridgeOperation, aPublicationFaultNamesItsPublicationAndIsCounted) {
  system.writeProject(kE2EProject);
  const int port = testsupport::freeLoopbackPort();
  addToZorSection("metricsPort = " + std::to_string(port) + "\n");
  auto bridge = startBridge({});
  ASSERT_TRUE(bridge);
  auto rival = system.startPublisher({"e2e/out", "--linger", "-1", "float:a=9"});
  ASSERT_TRUE(bridge->waitForOutput("ERROR: zorPubGroup 30 Pulisher has internal error\n"
                                    "ERROR: zorPubGroup 31 publication e2e/out: publication 'e2e/out' is also published by ",
                                    kDeadline))
      << bridge->output();
  std::string scrape;
  EXPECT_TRUE(eventually(
      [&] { return sample(scrape = httpGet(port, "/metrics"), "zorbridge_publication_errors_total") >= 1; }, kDeadline))
      << scrape;
}

// Asked for by key or by option: every line on standard output begins with its UTC time stamp, and
// the lifecycle lines are left out while errors are still written.
TEST_F(ZorBridgeOperation, timeStampsAndQuietListsByKeyOrOption) {
  struct Case {
    const char* keys;
    std::vector<std::string> options;
  } cases[] = {
      {"timeStamps = yes\nlifecycleMessages = off\n", {}},
      {"", {"-timestamps", "-quiet"}},
  };
  const std::regex stamped("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z .*");
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    system.writeProject(kE2EProject, "E2EBridge", c.keys);
    const std::string out = dir() + "/stdout" + std::to_string(++round);
    ChildOptions options;
    options.out = Stream::toFile(out);
    auto bridge = startBridge(options, c.options);
    ASSERT_TRUE(bridge);
    system.publish({"e2e/plant", "string:speed=fast", "int:count=" + std::to_string(round), "string:state=x"});
    std::string last;
    ASSERT_TRUE(system.waitForValues({{"in1.count", std::to_string(round)}}, kDeadline, last)) << last;
    bridge->signal(SIGTERM);
    ASSERT_TRUE(bridge->waitExit(kDeadline));
    std::ifstream in(out);
    std::string line;
    size_t lines = 0, errors = 0;
    while (std::getline(in, line)) {
      ++lines;
      if (line.find("ERROR: ") == 25) ++errors;
      EXPECT_TRUE(std::regex_match(line, stamped)) << line;
      EXPECT_EQ(line.find("Created "), std::string::npos) << line;
    }
    EXPECT_GE(errors, 2u) << "the mismatch of in1.speed and what it is about";
    EXPECT_EQ(lines, errors);
  }
}

// A broker whose access list does not let the bridge's user write its publications: every refused
// message is counted and not counted as published, the refusal is reported once per publication
// with the broker's reason.
TEST_F(ZorBridgeOperation, refusedPublicationsAreCountedAndReportedOnce) {
  system.writeProject(kE2EProject);
  ASSERT_TRUE(system.broker().requireLogins({{"plant", "plant-secret"}, {"zorbridge", "bridge-secret"}}));
  system.broker().useAcl(MosquittoBroker::guideAccessList());
  const int port = testsupport::freeLoopbackPort();
  addToZorSection("metricsPort = " + std::to_string(port) + "\n");
  ChildOptions options;
  options.environment = {{"ZOR_USERNAME", "zorbridge"}, {"ZOR_PASSWORD", "bridge-secret"}};
  auto bridge = startBridge(options);
  ASSERT_TRUE(bridge);
  for (int i = 1; i <= 3; ++i) system.set("out1.a", std::to_string(i) + ".5");
  std::string scrape;
  // The announcement, the first whole value and the three changes.
  EXPECT_TRUE(eventually(
      [&] {
        scrape = httpGet(port, "/metrics");
        return sample(scrape, "zorbridge_publish_refused_total{publication=\"e2e/out\"}") >= 4 &&
               sample(scrape, "zorbridge_group_publishes_total{publication=\"e2e/out\"}") == 0;
      },
      kDeadline))
      << scrape;
  const std::string reason = "publication 'e2e/out' was refused by the broker: not authorized";
  ASSERT_TRUE(bridge->waitForOutput(reason, kDeadline)) << bridge->output();
  const std::string out = bridge->output();
  const std::string report = "Pulisher has internal error";
  ASSERT_NE(out.find(report), std::string::npos) << out;
  EXPECT_EQ(out.find(report, out.find(report) + 1), std::string::npos) << out;
}

// Two bridges started on a copied configuration publish the same publications: each reports the
// other as a second publisher, neither puts its own value back over the other's, and the newest value
// stands at every subscriber.
TEST_F(ZorBridgeOperation, twoBridgesOnACopiedConfigurationReportEachOtherAndNeverRestoreTheirValues) {
  system.writeProject(kE2EProject);
  ASSERT_TRUE(system.startBridge());
  ChildProcess& first = system.bridge();
  const std::string copy = dir() + "-copy";
  fs::create_directories(copy);
  fs::copy(dir() + "/config", copy + "/config");
  fs::copy(dir() + "/project.dpl", copy + "/project.dpl");
  ChildProcess second(ZORBRIDGE_PATH, {"-num", "1", "-config", copy + "/config"},
                      {{"ZOR_BROKER", system.broker().url()}});
  ASSERT_TRUE(second.waitForOutput("control port listening", kDeadline)) << second.output();
  ASSERT_TRUE(second.waitForOutput("zorbridge: connected to the broker", kDeadline)) << second.output();
  const auto setOnSecond = [&](const std::string& name, const std::string& value) {
    ChildProcess console(PVSS_CONSOLE_PATH, {"-portfile", copy + "/port", "set", name, value});
    ASSERT_TRUE(console.waitExit(kDeadline));
    EXPECT_EQ(console.exitCode(), 0) << console.output();
  };
  auto subscriber = system.subscribe({"e2e/out"});
  // Turn by turn, each bridge's value reaches the subscriber.
  size_t from = 0;
  for (int i = 1; i <= 4; ++i) {
    const std::string value = std::to_string(10 + i) + ".5";
    if (i % 2) {
      system.set("out1.a", value);
    } else {
      setOnSecond("out1.a", value);
    }
    ASSERT_TRUE(subscriber->waitForOutput("float:a=" + value, kDeadline, from)) << subscriber->output();
    from = subscriber->output().find("float:a=" + value, from);
  }
  // Each has heard of the other, and neither took the other's messages for a stray writer's.
  for (ChildProcess* bridge : {&first, &second}) {
    EXPECT_TRUE(bridge->waitForOutput("publication 'e2e/out' is also published by E2EBridge@", kDeadline))
        << bridge->output();
    EXPECT_EQ(bridge->output().find("which is not known as a live publisher"), std::string::npos) << bridge->output();
  }
  // Nothing older came back after the newest, and a late subscriber gets the newest.
  const std::string seen = subscriber->output();
  EXPECT_EQ(seen.find("float:a=", from + 1), std::string::npos) << seen;
  auto late = system.subscribe({"e2e/out"});
  EXPECT_TRUE(late->waitForOutput("float:a=14.5", kDeadline)) << late->output();
  EXPECT_EQ(late->output().find("float:a=13.5"), std::string::npos) << late->output();
}

// SIGHUP is taken with a line and the bridge goes on; SIGTERM ends it with 0 after a closing line.
// Operator lines carry a UTC time stamp.
TEST_F(ZorBridgeOperation, sighupKeepsTheBridgeAndSigtermEndsItWithAClosingLine) {
  system.writeProject(kE2EProject);
  ASSERT_TRUE(system.startBridge());
  ChildProcess& bridge = system.bridge();
  bridge.signal(SIGHUP);
  ASSERT_TRUE(bridge.waitForOutput("zorbridge: SIGHUP: nothing to reload", kDeadline)) << bridge.output();
  system.publish({"e2e/plant", "double:speed=4.5", "int:count=45", "string:state=hup"});
  std::string last;
  EXPECT_TRUE(system.waitForValues({{"in1.count", "45"}}, kDeadline, last)) << last;
  EXPECT_TRUE(bridge.running());

  bridge.signal(SIGTERM);
  ASSERT_TRUE(bridge.waitExit(kDeadline));
  EXPECT_EQ(bridge.exitCode(), 0);
  const std::regex stamped("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z zorbridge: ");
  size_t operatorLines = 0;
  for (const std::string& line : bridge.lines()) {
    const size_t at = line.find("zorbridge: ");
    if (at == std::string::npos) continue;
    ++operatorLines;
    EXPECT_TRUE(std::regex_search(line, stamped) && at == 25) << line;
  }
  EXPECT_GE(operatorLines, 4u);
  EXPECT_EQ(bridge.lines().back().substr(25), "zorbridge: stopping on SIGTERM");
}

// A name from the configuration that holds a terminal's escape sequence reaches the report escaped.
TEST_F(ZorBridgeOperation, namesFromTheConfigurationAreWrittenEscaped) {
  system.writeProject(kE2EProject);
  ASSERT_TRUE(system.startBridge());
  const size_t from = system.bridge().outputSize();
  system.set("zorClients", R"(["in1.speed", "evil\x1B[2J\x7F.name"])");
  ASSERT_TRUE(system.bridge().waitForOutput(R"(ERROR: ZORClientManager 114 DPE evil\x1B[2J\x7F.name is not a valid DPE - ignoring)",
                                            kDeadline, from))
      << system.bridge().output();
  EXPECT_EQ(system.bridge().output().find('\x1B'), std::string::npos);
  EXPECT_EQ(system.bridge().output().find('\x7F'), std::string::npos);
}

// Start-up failures name the file and the operating system's reason.
TEST_F(ZorBridgeOperation, aStartUpFailureNamesTheFileAndTheReason) {
  system.writeProject(kE2EProject);
  struct Case {
    const char* variable;
    std::string path;
    const char* reason;
  };
  const Case cases[] = {{"ZOR_PASSWORD_FILE", dir() + "/no-password", "No such file or directory"},
                        {"ZOR_TLS_CAFILE", dir() + "/no-ca.pem", "No such file or directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ChildProcess bridge(ZORBRIDGE_PATH, {"-num", "1", "-config", dir() + "/config"},
                        {{"ZOR_BROKER", "mqtt://127.0.0.1:1"}, {"ZOR_USERNAME", "bridge"}, {c.variable, c.path}});
    ASSERT_TRUE(bridge.waitExit(kDeadline));
    EXPECT_EQ(bridge.exitCode(), 1);
    EXPECT_NE(bridge.output().find(c.path + " (" + c.variable + "): " + c.reason), std::string::npos) << bridge.output();
    EXPECT_NE(bridge.output().find("ERROR: ZorApiManager 165 Can not create the Zor factory"), std::string::npos);
  }
}

}  // namespace

// The simulated project's own lines (its control port's thread writes some) are written like the
// bridge's operator lines: stamped, and through the writer that never waits for a reader.
TEST_F(ZorBridgeOperation, theProjectsOwnLinesAreStampedLikeOperatorLines) {
  system.writeProject(kE2EProject);
  auto bridge = startBridge({});
  ASSERT_TRUE(bridge);
  const std::regex stamped("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
                           "pvss: control port listening on 127\\.0\\.0\\.1:[0-9]+\n");
  EXPECT_TRUE(eventually([&] { return std::regex_search(bridge->output(), stamped); }, kDeadline)) << bridge->output();
}
