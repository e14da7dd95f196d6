#pragma once
// One bridge on a three-node NATS cluster, for the cluster end-to-end tests: zorbridge as a process on
// the end-to-end project, its ZOR_BROKER the cluster's node list beginning with the node it is to use,
// and the tools (pvss_console, zor_publish, zor_subscribe) as processes, each pointed at a node of its
// own. Every wait has a deadline; every process is ended by its own id.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/NatsCluster.h"

using testsupport::ChildProcess;

class ClusterBridge {
 public:
  static constexpr std::chrono::seconds kDeadline{30};

  ClusterBridge(NatsCluster& cluster, const std::string& name);
  ~ClusterBridge();
  ClusterBridge(const ClusterBridge&) = delete;
  ClusterBridge& operator=(const ClusterBridge&) = delete;

  // Starts zorbridge with the node list beginning at `node`; true once it has said that it is connected
  // and its control port is open.
  bool startBridge(int node);
  ChildProcess& bridge() { return *bridge_; }

  // pvss_console requests; its output (exit code 0 expected).
  std::string console(const std::vector<std::string>& words);
  void set(const std::string& name, const std::string& value) { console({"set", name, value}); }
  // True when every attribute had its value together before `timeout`; `last` holds the last reading.
  bool waitForValues(const std::vector<std::pair<std::string, std::string>>& expected,
                     std::chrono::milliseconds timeout, std::string& last);
  // pvss_console watching `name`, once its watch is on.
  std::unique_ptr<ChildProcess> watch(const std::string& name);

  // The tools with ZOR_BROKER set to the node list beginning at `node`.
  std::unique_ptr<ChildProcess> subscribe(int node, const std::vector<std::string>& arguments);
  std::unique_ptr<ChildProcess> startPublisher(int node, const std::vector<std::string>& arguments);

 private:
  std::map<std::string, std::string> environment(int node) const;

  NatsCluster& cluster_;
  std::string dir_;
  std::unique_ptr<ChildProcess> bridge_;
};
