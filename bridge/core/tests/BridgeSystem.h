#pragma once
// One bridge as its users run it, for the end-to-end tests: zorbridge as a process on a project that
// the test writes, and the tools a person talks to it with (pvss_console on the SCADA side,
// zor_publish and zor_subscribe on the Zor side), each a process of its own. The broker environment is
// the rig's own mosquitto broker on a free loopback port, or a three-node cluster the test runs; there
// every Zor client gets the node list beginning at the node it is to use. Every wait has a deadline;
// every process is ended by its own id.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "testsupport/MosquittoBroker.h"
#include "testsupport/NatsCluster.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Eventually.h"

using testsupport::ChildProcess;

class BridgeSystem {
 public:
  // `name` names the test's folder under the temporary directory. With the rig's own broker:
  explicit BridgeSystem(const std::string& name);
  // On the nodes of `cluster` (which outlives the rig); waits are longer there (kClusterDeadline).
  BridgeSystem(NatsCluster& cluster, const std::string& name);
  ~BridgeSystem();
  BridgeSystem(const BridgeSystem&) = delete;
  BridgeSystem& operator=(const BridgeSystem&) = delete;

  // The project: `datapoints` is the datapoint file; the configuration names the lists zorClients
  // and zorPublications and the publisher `publisherName`, and opens the control port; `zorSettings`
  // are further lines of the "zor" section.
  void writeProject(const std::string& datapoints, const std::string& publisherName = "E2EBridge",
                    const std::string& zorSettings = "");

  // Starts the rig's broker if it is not running, then zorbridge (on a cluster: with the node list
  // beginning at `node`); true once the bridge's control port is open and it has told the operator
  // that it is connected to the broker.
  bool startBridge(int node = 0);
  ChildProcess& bridge() { return *bridge_; }
  // Ends the bridge at once (SIGKILL), as a crash would, and reaps it.
  void killBridge();

  MosquittoBroker& broker() { return broker_; }
  // The file the bridge writes its control port number to.
  std::string portFile() const { return dir_ + "/port"; }

  // pvss_console with these request words (';' separates requests); its output. The exit code must be
  // 0, otherwise the test fails with the output.
  std::string console(const std::vector<std::string>& words);
  // The value of one attribute, as the control port writes it.
  std::string get(const std::string& name);
  void set(const std::string& name, const std::string& value);

  // Reads every attribute named in `expected` until all have their expected value (a bridge's writes
  // can come as several timed sets, say when a subscription becomes connected just after its first
  // value). True when they all had it together before `timeout`; otherwise false, and `last` holds
  // what was read last, "name=value" per line.
  bool waitForValues(const std::vector<std::pair<std::string, std::string>>& expected,
                     std::chrono::milliseconds timeout, std::string& last);

  // pvss_console watching `name`, once its watch is on.
  std::unique_ptr<ChildProcess> watch(const std::string& name);
  // One pvss_console watching every one of `names` (one request each), once its first watch is on.
  std::unique_ptr<ChildProcess> watch(const std::vector<std::string>& names);
  // zor_subscribe on these publications, once it has started. `node`: on a cluster, the node it uses.
  std::unique_ptr<ChildProcess> subscribe(const std::vector<std::string>& arguments, int node = 0);
  // zor_publish with these arguments, to its end; its exit code must be 0.
  void publish(const std::vector<std::string>& arguments);
  // zor_publish that stays (for example with --linger -1): a live publisher the test can kill.
  std::unique_ptr<ChildProcess> startPublisher(const std::vector<std::string>& arguments, int node = 0);

  // Resident memory of the bridge in kB (VmRSS), 0 when unknown.
  long bridgeResidentKb() const;
  // Open file descriptors of the bridge, -1 when unknown.
  long bridgeOpenFiles() const;

  static constexpr std::chrono::seconds kDeadline{20};
  static constexpr std::chrono::seconds kClusterDeadline{30};

 private:
  BridgeSystem(NatsCluster* cluster, const std::string& prefix, const std::string& name,
               std::chrono::seconds deadline);
  // ZOR_BROKER for a Zor client of the rig.
  std::map<std::string, std::string> zorEnvironment(int node = 0) const;

  NatsCluster* const cluster_ = nullptr;
  const std::chrono::seconds deadline_ = kDeadline;
  std::string dir_;
  MosquittoBroker broker_;
  std::unique_ptr<ChildProcess> bridge_;
};

// The "get" of every attribute in one pvss_console request through `console`; true when each had its
// value together before `timeout`. `last` holds the last reading. Shared by the bridge rigs.
bool waitForConsoleValues(const std::function<std::string(const std::vector<std::string>&)>& console,
                          const std::vector<std::pair<std::string, std::string>>& expected,
                          std::chrono::milliseconds timeout, std::string& last);

// testsupport's bounded wait for a condition that a process outside the test makes true; a check here
// usually starts a console request, so it is tried every 20 ms.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds timeout) {
  return testsupport::eventually(check, timeout, std::chrono::milliseconds(20));
}
