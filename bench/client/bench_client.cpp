// Figures of the subscription side, each beside a baseline measured in the same run:
//   Zor to SCADA, in-process: messages of ten fields into ten client DPEs of one subscription, from a
//     publisher thread through the bridge's listener, update queue and main loop into the simulated
//     project, against building the same value lists and sending them with dpSetTimed directly
//     (at least 0.9 of the baseline's rate in each of five runs; how often the publisher's side waited
//     at the bound of the update queue is shown beside). The bridge writes each message into lists
//     that earlier messages were sent with; the baseline makes new ones, as a plain caller does;
//   Zor to SCADA over MQTT: the same through a mosquitto broker, against raw libmosquitto clients
//     carrying the same payloads (at least 0.7 of raw);
//   applying a client list of 10,000 DPEs over 1,000 publications, against resolving the same
//     attributes through the manager API directly (at most 3 times), and applying it again (creates
//     nothing, at most the cost of that resolution); processor time of the main thread.
// Usage: bench_client [--quick] [inproc|mqtt|list]
#include <DynVar.h>
#include <TextVar.h>
#include <fcntl.h>
#include <time.h>
#include <mosquitto.h>
#include <pvss.h>
#include <sim/SimulatedProject.h>
#include <unistd.h>
#include <zor.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/AnswerCallBackHandler.h"
#include <DpIdentification.h>
#include "client/ZORClientManager.h"
#include "core/ZorApiManager.h"
#include "testsupport/MosquittoBroker.h"
#include "common/BenchCommon.h"
#include "common/rawMosquitto.h"
#include "runtime/bridgeReport.h"
#include "ZorWireFormat.h"

namespace {

using bench::Clock;
using bench::seconds;
constexpr int kFields = 10;

// Where the figures go; the bridge's reports do not (see BridgeOutput).
FILE* figures = stdout;

// Processor time of the calling thread in seconds. The list figures are measured in it: the main
// thread does all of that work, and on a machine shared with other work the wall clock mostly shows
// how long the thread waited for a processor.
double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Processor time of the whole process (every thread) in seconds.
double processSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Processor time per message of one in-process run: the main thread's, and all threads' together.
struct CpuPerMessage {
  double mainUs = 0;
  double publisherUs = 0;
  double allUs = 0;
};

class BenchManager : public ZorApiManager {
 public:
  using ZorApiManager::mainLoopPass;
  using ZorApiManager::sendQueuedUpdates;
  using ZorApiManager::waitsAtBoundSoFar;
};

// The bridge's reports go to the report unit's sink while this lives, not among the figures; the sink
// counts the objects the bridge reported making, and `created` tells how many since the last call.
class BridgeOutput : public ReportSink {
 public:
  BridgeOutput() { setReportSink(this); }
  ~BridgeOutput() { setReportSink(nullptr); }
  BridgeOutput(const BridgeOutput&) = delete;
  BridgeOutput& operator=(const BridgeOutput&) = delete;
  // Called under the report unit's lock, one report at a time.
  void write(std::string_view report) override {
    if (report.rfind("Created", 0) == 0) createdSoFar_.fetch_add(1, std::memory_order_relaxed);
  }
  long created() {
    const long now = createdSoFar_.load(std::memory_order_relaxed);
    const long count = now - read_;
    read_ = now;
    return count;
  }

 private:
  std::atomic<long> createdSoFar_{0};
  long read_ = 0;
};

BridgeOutput* bridgeOutput = nullptr;

// The simulated project and the bridge's manager with a fresh Zor factory on `broker`.
struct Bridge {
  Bridge(const std::string& project, const std::string& broker) {
    Resources::reset();
    std::string error;
    if (!pvsssim::SimulatedProject::instance().loadText(project, "bench.dpl", error)) {
      fprintf(stderr, "bench_client: project: %s\n", error.c_str());
      exit(1);
    }
    manager = std::make_unique<BenchManager>();
    ZorApiManager::zorFactory = Zor::create("bench-bridge", broker.c_str());
    ZorApiManager::zorFactory->waitConnected(10000);
  }
  ~Bridge() {
    clients.reset();
    delete ZorApiManager::zorFactory;
    ZorApiManager::zorFactory = nullptr;
    BenchManager::sendQueuedUpdates();
  }
  static DynVar listOf(const std::vector<std::string>& names) {
    DynVar list(TEXT_VAR);
    for (const std::string& name : names) list.append(TextVar(name.c_str()));
    return list;
  }
  void apply(const std::vector<std::string>& names) {
    const DynVar list = listOf(names);
    clients->updateConfig(&list);
  }
  std::unique_ptr<BenchManager> manager;
  std::unique_ptr<CzorClientManager> clients = std::make_unique<CzorClientManager>();
};

// --- Zor to SCADA: ten fields into ten DPEs --------------------------------------------------------

std::string tenDpeProject() {
  std::string text = "type I\n  v int\nend\n";
  for (int f = 0; f < kFields; ++f) {
    text += "dp c" + std::to_string(f) + " I\n";
    text += "address c" + std::to_string(f) + ".v \"ZOR\" \"Bench\\x1Af" + std::to_string(f) + "\"\n";
  }
  return text;
}

std::vector<std::string> tenDpeNames() {
  std::vector<std::string> names;
  for (int f = 0; f < kFields; ++f) names.push_back("c" + std::to_string(f) + ".v");
  return names;
}

// The publisher's field names, made once: the publisher is not what is measured.
const char* const kFieldNames[kFields] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};

void fillFields(ZorData& data, int n) {
  for (int f = 0; f < kFields; ++f) data.writeInt(n + f, kFieldNames[f]);
}

int valueOfFirstDpe() {
  DpIdentifier id;
  Manager::getId("c0.v:_original.._value", id);
  auto value = pvsssim::SimulatedProject::instance().read(id);
  return value ? static_cast<IntegerVar*>(value.get())->getValue() : -1;
}

// Messages per second from a publisher thread into PVSS through the bridge. 0 when they did not all
// arrive within the limit.
double bridgeRate(const std::string& broker, int messages, CpuPerMessage* cpu = nullptr) {
  Bridge bridge(tenDpeProject(), broker);
  std::unique_ptr<ZorFactory> publisher(Zor::create("bench-publisher", broker.c_str()));
  publisher->waitConnected(10000);
  ZorPublication* pub = publisher->createPublication("Bench", nullptr);
  // A first value the fresh project does not hold: once it is in, the subscription is up.
  const int marker = -1000;
  {
    std::unique_ptr<ZorData> first(publisher->createData());
    fillFields(*first, marker);
    pub->publish(*first, ZorTimestamp(1000000));
  }
  bridge.apply(tenDpeNames());
  const auto settle = Clock::now() + std::chrono::seconds(10);
  while (valueOfFirstDpe() != marker && Clock::now() < settle) bridge.manager->mainLoopPass();
  if (valueOfFirstDpe() != marker) return 0;

  const int last = messages;  // the value of field f0 in the last message
  const double main0 = threadSeconds(), all0 = processSeconds();
  const auto t0 = Clock::now();
  double publisherSeconds = 0;
  std::thread producer([&] {
    const double p0 = threadSeconds();
    std::unique_ptr<ZorData> data(publisher->createData());
    for (int n = 1; n <= messages; ++n) {
      fillFields(*data, n);
      pub->publish(*data, ZorTimestamp(int64_t(n) * 1000000));
    }
    publisherSeconds = threadSeconds() - p0;
  });
  const auto limit = Clock::now() + std::chrono::seconds(120);
  while (valueOfFirstDpe() != last && Clock::now() < limit) bridge.manager->mainLoopPass();
  const auto t1 = Clock::now();
  producer.join();
  if (cpu) {
    *cpu = {(threadSeconds() - main0) * 1e6 / messages, publisherSeconds * 1e6 / messages,
            (processSeconds() - all0) * 1e6 / messages};
  }
  const bool arrived = valueOfFirstDpe() == last;
  publisher.reset();
  return arrived ? messages / seconds(t0, t1) : 0;
}

// The same lists the bridge builds (value and two user bits per DPE, then the invalid bits), built
// and sent with dpSetTimed directly.
double directSetRate(int messages, double* cpuUs = nullptr) {
  Resources::reset();
  std::string error;
  pvsssim::SimulatedProject::instance().loadText(tenDpeProject(), "bench.dpl", error);
  auto manager = std::make_unique<BenchManager>();
  struct Ids {
    DpIdentifier value, bit1, bit2, invalid;
  };
  std::vector<Ids> ids(kFields);
  for (int f = 0; f < kFields; ++f) {
    const std::string dpe = "c" + std::to_string(f) + ".v:_original..";
    Manager::getId((dpe + "_value").c_str(), ids[f].value);
    Manager::getId((dpe + "_userbit1").c_str(), ids[f].bit1);
    Manager::getId((dpe + "_userbit2").c_str(), ids[f].bit2);
    Manager::getId((dpe + "_exp_inv").c_str(), ids[f].invalid);
  }
  const auto t0 = Clock::now();
  const double cpu0 = threadSeconds();
  for (int n = 1; n <= messages; ++n) {
    auto* list = new DpIdValueList;
    for (int f = 0; f < kFields; ++f) {
      list->appendItem(ids[f].value, new IntegerVar(n + f));
      list->appendItem(ids[f].bit1, new BitVar(true));
      list->appendItem(ids[f].bit2, new BitVar(true));
    }
    for (int f = 0; f < kFields; ++f) list->appendItem(ids[f].invalid, new BitVar(false));
    auto* time = new TimeVar(n / 1000, n % 1000);
    Manager::dpSetTimed(*time, *list, Manager::eventId, nullptr, PVSS_TRUE);
    delete list;
    delete time;
  }
  if (cpuUs) *cpuUs = (threadSeconds() - cpu0) * 1e6 / messages;
  return messages / seconds(t0, Clock::now());
}

// Raw libmosquitto carrying the same payloads, one client to another; messages per second.
double rawMosquittoRate(int port, int messages, const std::string& payload) {
  return ::rawMosquittoRate(port, messages, payload, "raw/client-bench", "bench_client");
}

// The bytes the Zor library sends for one of the benchmark's messages.
std::string zorPayload() {
  ZorData data;
  fillFields(data, 123456);
  ZorMessageHeader header;
  header.quality = 1;
  header.publisher = "bench-publisher@host-1234-0-abcd";
  std::string fields, message;
  ZorWireFormat::encodeFields(data, fields);
  ZorWireFormat::encodeMessage(header, fields, message);
  return message;
}

// --- Applying a large client list ----------------------------------------------------------------

constexpr int kListDpes = 10000;
constexpr int kListPublications = 1000;

std::string largeProject() {
  std::ostringstream text;
  text << "type I\n  v int\nend\n";
  for (int i = 0; i < kListDpes; ++i) {
    text << "dp k" << i << " I\n";
    text << "address k" << i << ".v \"ZOR\" \"Pub" << i % kListPublications << "\\x1Af" << i / kListPublications
         << "\"\n";
  }
  return text.str();
}

std::vector<std::string> largeListNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kListDpes; ++i) names.push_back("k" + std::to_string(i) + ".v");
  return names;
}

// The API calls a resolution of a client DPE cannot do without, made directly: the identifiers of the
// attributes, the value's type, the read of the address config's type and then of its driver and
// reference (each answered inside dispatch), and the names of the answered attributes.
void readDirectly(const DpIdentList& list) {
  CdpGetCallBackHandler handler;
  Manager::dpGet(list, Manager::eventId, &handler, PVSS_FALSE);
  while (handler.getNumOfItemsAnswered() < list.getNumberOfItems()) {
    long sec = 0, usec = 200;
    Manager::dispatch(sec, usec);
  }
  CharString name;
  for (int i = 0; i < handler.getNumOfResponses(); ++i)
    Manager::getLIName(handler.getListOfResponses().getItem(i)->getDpIdentifier(), name,
                       DpIdentification::getDefaultSystem());
}

double resolveDirectly(const std::vector<std::string>& names) {
  const char* attributes[] = {":_original.._value", ":_original.._exp_inv", ":_address.._type",
                              ":_address.._drv_ident", ":_address.._reference", ":_original.._userbit1",
                              ":_original.._userbit2"};
  const double t0 = threadSeconds();
  for (const std::string& name : names) {
    DpIdentifier ids[7];
    for (int a = 0; a < 7; ++a) Manager::getId((name + attributes[a]).c_str(), ids[a]);
    DpElementType type;
    Manager::getElementType(ids[0], type);
    DpIdentList addressType, address;
    addressType.append(ids[2]);
    address.append(ids[3]);
    address.append(ids[4]);
    readDirectly(addressType);
    readDirectly(address);
  }
  return threadSeconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string only;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--quick") == 0) quick = true;
    else only = argv[a];
  }
  auto wanted = [&](const char* part) { return only.empty() || only == part; };
  mosquitto_lib_init();
  BridgeOutput output;
  bridgeOutput = &output;
  int status = 0;

  if (wanted("inproc")) {
    const int messages = quick ? 20000 : 100000;
    // Five runs, each the bridge and then the baseline, each judged on its own.
    constexpr int kRuns = 5;
    for (int run = 1; run <= kRuns; ++run) {
      const long waitsBefore = BenchManager::waitsAtBoundSoFar();
      CpuPerMessage cpu;
      const double bridge = bridgeRate("inproc:bench-client" + std::to_string(run), messages, &cpu);
      const long waits = BenchManager::waitsAtBoundSoFar() - waitsBefore;
      double directUs = 0;
      const double direct = directSetRate(messages, &directUs);
      char what[96];
      std::snprintf(what, sizeof what, "inproc: Zor to SCADA, 10 fields into 10 DPEs, run %d of %d", run, kRuns);
      bench::ratioLine(what, bridge, "msg/s", "same lists by dpSetTimed directly", direct, "at least 0.9",
                       bridge >= 0.9 * direct, figures);
      fprintf(figures, "  (the Zor thread waited at the queue's bound of %zu updates %ld times)\n",
              static_cast<size_t>(ZorApiManager::kQueueBound), waits);
      // The publisher, the Zor delivery thread and the main thread share the processors: on N of them
      // the bridge cannot pass N / (all threads' time per message), whatever the hand-off costs.
      fprintf(figures,
              "  (processor time per message: main thread %.2f us, publisher %.2f us, all threads %.2f us; "
              "directly %.2f us; %u processors)\n",
              cpu.mainUs, cpu.publisherUs, cpu.allUs, directUs, std::thread::hardware_concurrency());
      if (bridge <= 0) status = 1;
    }
  }

  if (wanted("mqtt")) {
    MosquittoBroker broker;
    if (!broker.start()) {
      fprintf(stderr, "bench_client: cannot start mosquitto\n");
      return 1;
    }
    const int messages = quick ? 5000 : 20000;
    const std::string payload = zorPayload();
    rawMosquittoRate(broker.port(), messages / 4, payload);  // warms the broker up
    double bridge = 0, raw = 0;
    for (int round = 0; round < 2; ++round) {
      bridge = std::max(bridge, bridgeRate(broker.url(), messages));
      raw = std::max(raw, rawMosquittoRate(broker.port(), messages, payload));
    }
    char what[80];
    snprintf(what, sizeof what, "MQTT: Zor to SCADA, %zu-byte payloads", payload.size());
    bench::ratioLine(what, bridge, "msg/s", "raw libmosquitto, same payloads", raw, "at least 0.7",
                     raw > 0 && bridge >= 0.7 * raw, figures);
    if (bridge <= 0 || raw <= 0) status = 1;
    broker.stop();
  }

  if (wanted("list")) {
    const std::vector<std::string> names = largeListNames();
    Bridge bridge(largeProject(), "inproc:bench-client-list");
    double direct = 1e300, first = 0, again = 1e300;
    long createdFirst = 0, createdAgain = 0;
    {
      BridgeOutput& output = *bridgeOutput;
      output.created();
      for (int round = 0; round < 2; ++round) direct = std::min(direct, resolveDirectly(names));
      // The list value is PVSS's, made before the bridge gets it: not part of what is timed.
      const DynVar list = Bridge::listOf(names);
      double t0 = threadSeconds();
      bridge.clients->updateConfig(&list);
      first = threadSeconds() - t0;
      createdFirst = output.created();
      for (int round = 0; round < 2; ++round) {
        t0 = threadSeconds();
        bridge.clients->updateConfig(&list);
        again = std::min(again, threadSeconds() - t0);
        createdAgain += output.created();
      }
      direct = std::min(direct, resolveDirectly(names));
    }
    // What the 21,000 lifecycle reports of the first application cost on their own.
    const double r0 = threadSeconds();
    for (long i = 0; i < createdFirst; ++i) reportMessage("Created DPEWrapper for DPE k%ld.v\n", i);
    const double reports = threadSeconds() - r0;
    fprintf(figures, "client list: the first application's %ld lifecycle reports alone take %.1f ms\n", createdFirst,
            reports * 1e3);
    fprintf(figures, "client list of %d DPEs over %d publications: %ld objects created first, %ld again\n", kListDpes,
           kListPublications, createdFirst, createdAgain);
    bench::ratioLine("applying the list", first * 1e3, "ms", "resolving the same attributes directly", direct * 1e3,
                     "at most 3", first <= 3 * direct, figures);
    fprintf(figures, "  the first application without its reports: %.1f ms, ratio %.3f\n", (first - reports) * 1e3,
            (first - reports) / direct);
    bench::ratioLine("applying the same list again", again * 1e3, "ms", "resolving the same attributes directly",
                     direct * 1e3, "at most 1", again <= direct && createdAgain == 0, figures);
    if (createdFirst != 2L * kListDpes + kListPublications || createdAgain != 0) status = 1;
  }
  return status;
}
