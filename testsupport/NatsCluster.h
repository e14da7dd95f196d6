#pragma once
// A real three-node NATS cluster with MQTT and JetStream on each node, for tests and benchmarks: every
// node on free 127.0.0.1 ports (client, route, MQTT), JetStream's files in a temporary folder. Nodes are
// started and stopped by their process ids, each restartable on its own ports.
#include <memory>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"

class NatsCluster {
 public:
  static constexpr int nodes = 3;
  // Whether nats-server is installed; tests skip themselves without it.
  static bool available();

  NatsCluster();
  // Stops every node and removes the folder.
  ~NatsCluster();
  NatsCluster(const NatsCluster&) = delete;
  NatsCluster& operator=(const NatsCluster&) = delete;

  // Starts the three nodes and waits (at most timeoutMs) until each accepts an MQTT client and has
  // carried a QoS 1 retained message (JetStream has a leader).
  bool start(int timeoutMs = 30000);
  // Starts one node again (after kill) and waits until it accepts MQTT clients.
  bool startNode(int node, int timeoutMs = 30000);
  // SIGKILL to one node (0-based).
  void kill(int node);
  void stop();
  // True when a fresh MQTT client on `node` gets a retained QoS 1 message acknowledged within
  // timeoutMs: the cluster carries messages there.
  bool carries(int node, int timeoutMs) const;
  bool running(int node) const { return nodes_[node] != nullptr; }

  int mqttPort(int node) const { return mqttPorts_[node]; }
  // "mqtt://127.0.0.1:PORT" of one node.
  std::string url(int node) const;
  // The three nodes as a ZOR_BROKER list, beginning with `first`.
  std::string urlList(int first = 0) const;
  // The nodes' logs, for a failing test's output.
  std::string log() const;
  // The configuration file of one node, as written for nats-server.
  std::string configOf(int node) const;

 private:
  bool launch(int node);
  bool waitMqtt(int node, int timeoutMs, bool needRetained);

  std::string dir_;
  std::vector<int> clientPorts_, routePorts_, mqttPorts_;
  std::vector<std::unique_ptr<testsupport::ChildProcess>> nodes_;
};
