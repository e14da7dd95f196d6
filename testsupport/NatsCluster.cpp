/*
 * Runs a NATS cluster of `nodes` nats-server processes, each with its own configuration derived
 * from the guide's example file. The example's server name, JetStream folder and ports are
 * rewritten with ports chosen once in the constructor, so a restarted node comes back on the same
 * ports. Readiness is checked through MQTT rounds made with libmosquitto. start launches every
 * node before waiting, and then requires each node to acknowledge a retained QoS 1 message. Each
 * nodes_ slot is null whenever its node is not running.
 */
#include "testsupport/NatsCluster.h"
#include "testsupport/FreePort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>


namespace {
// Fixed path; available() checks that it is executable.
const char* const natsProgram = "/usr/sbin/nats-server";
using Clock = std::chrono::steady_clock;

// One MQTT 3.1.1 round: connect; when `retained`, publish a retained QoS 1 message and wait for its
// acknowledgement (JetStream stores retained messages, so this needs a JetStream leader).
bool mqttRound(int port, bool retained, int timeoutMs) {
  // rc stays -1 until the connect callback runs, which ends the first wait loop. The callback runs
  // on the calling thread inside mosquitto_loop, so the stack State outlives every use.
  struct State {
    bool connected = false, acked = false;
    int rc = -1;
  } st;
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new("zor-rig-probe", true, &st);
  if (!m) return false;
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(m, [](mosquitto*, void* o, int rc) {
    auto* s = static_cast<State*>(o);
    s->rc = rc;
    s->connected = rc == 0;
  });
  mosquitto_publish_callback_set(m, [](mosquitto*, void* o, int) { static_cast<State*>(o)->acked = true; });
  bool ok = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (mosquitto_connect(m, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS) {
    while (Clock::now() < deadline && st.rc < 0 && mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS) {
    }
    if (st.connected && retained) {
      // The payload is "ok" (2 bytes) at QoS 1, retained. The publish callback fires on the
      // broker's acknowledgement.
      mosquitto_publish(m, nullptr, "zor-rig/probe", 2, "ok", 1, true);
      while (Clock::now() < deadline && !st.acked && mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS) {
      }
    }
    ok = st.connected && (!retained || st.acked);
    mosquitto_disconnect(m);
  }
  mosquitto_destroy(m);
  return ok;
}
}  // namespace

bool NatsCluster::available() { return access(natsProgram, X_OK) == 0; }

// The vector starts with `nodes` null pointers, so every node counts as not running. Three ports
// are taken per node: client, route and MQTT.
NatsCluster::NatsCluster() : nodes_(nodes) {
  char tmpl[] = "/tmp/zor-nats-XXXXXX";
  if (mkdtemp(tmpl)) dir_ = tmpl;
  for (int i = 0; i < nodes; ++i) {
    clientPorts_.push_back(testsupport::freeLoopbackPort());
    routePorts_.push_back(testsupport::freeLoopbackPort());
    mqttPorts_.push_back(testsupport::freeLoopbackPort());
  }
}

NatsCluster::~NatsCluster() {
  stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string NatsCluster::url(int node) const { return "mqtt://127.0.0.1:" + std::to_string(mqttPorts_[node]); }

std::string NatsCluster::urlList(int first) const {
  std::string list;
  for (int i = 0; i < nodes; ++i) {
    if (i) list += ',';
    // Rotates the order. For example, first = 1 gives nodes 1, 2, 0.
    list += url((first + i) % nodes);
  }
  return list;
}

// Node 1's configuration from the deployment guide, with this node's name, ports and folder.
std::string NatsCluster::configOf(int node) const {
  std::ifstream in(ZOR_CLUSTER_EXAMPLE);
  std::stringstream text;
  text << in.rdbuf();
  std::string conf = text.str();
  const std::string n = std::to_string(node + 1);
  auto replace = [&conf](const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t at = conf.find(from); at != std::string::npos; at = conf.find(from, at + to.size())) {
      conf.replace(at, from.size(), to);
    }
  };
  // The example's names, folders and ports are 1-based, so node 0 becomes n1 with js1.
  replace("server_name: n1", "server_name: n" + n);
  replace("/var/lib/zor-nats/js1", dir_ + "/js" + n);
  replace("127.0.0.1:4222", "127.0.0.1:" + std::to_string(clientPorts_[node]));
  replace("listen: 127.0.0.1:6222", "listen: 127.0.0.1:" + std::to_string(routePorts_[node]));
  for (int i = 0; i < nodes; ++i) {
    // The example routes nodes to 6222, 6223 and 6224, and each is mapped to that node's chosen
    // route port. The listen line is rewritten first, under its own pattern.
    replace("nats-route://127.0.0.1:" + std::to_string(6222 + i), "nats-route://127.0.0.1:" + std::to_string(routePorts_[i]));
  }
  replace("127.0.0.1:1883", "127.0.0.1:" + std::to_string(mqttPorts_[node]));
  return conf;
}

bool NatsCluster::launch(int node) {
  const std::string conf = dir_ + "/n" + std::to_string(node + 1) + ".conf";
  const std::string logFile = dir_ + "/n" + std::to_string(node + 1) + ".log";
  // The configuration is rewritten on every launch. The log is appended, so it keeps earlier runs
  // of the node.
  std::ofstream(conf) << configOf(node);
  nodes_[node] = std::make_unique<testsupport::ChildProcess>(
      natsProgram, std::vector<std::string>{"-c", conf},
      testsupport::ChildOptions::with({}, testsupport::Stream::toFile(logFile, true), testsupport::Stream::toFile(logFile, true)));
  return true;
}

bool NatsCluster::waitMqtt(int node, int timeoutMs, bool needRetained) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    // running() also reaps a process that has ended; the slot is then cleared, so running(node)
    // reports false.
    if (!nodes_[node]->running()) {  // ended: a port taken or a bad config
      nodes_[node].reset();
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Each round is capped at 5 s. With 12000 ms left, a round may take up to 5000 ms, and the
    // loop retries 100 ms after a failed round until the deadline.
    if (mqttRound(mqttPorts_[node], needRetained, static_cast<int>(std::min<long>(left, 5000)))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling the node, bounded by the deadline
  }
  return false;
}

bool NatsCluster::start(int timeoutMs) {
  if (dir_.empty()) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (int i = 0; i < nodes; ++i) {
    // All nodes are launched before any wait, so they can form routes and elect a JetStream leader
    // while the waits run.
    if (!running(i) && !launch(i)) return false;
  }
  for (int i = 0; i < nodes; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // One deadline covers all nodes, so a slow first node leaves less time for the rest.
    if (left <= 0 || !waitMqtt(i, static_cast<int>(left), true)) return false;
  }
  return true;
}

bool NatsCluster::startNode(int node, int timeoutMs) {
  if (running(node)) return true;
  // Only a plain connect is required here, without the retained round.
  return launch(node) && waitMqtt(node, timeoutMs, false);
}

bool NatsCluster::carries(int node, int timeoutMs) const { return mqttRound(mqttPorts_[node], true, timeoutMs); }

void NatsCluster::kill(int node) {
  if (!running(node)) return;
  // A grace of 0 sends SIGKILL and then reaps the node.
  nodes_[node]->stop(SIGKILL, std::chrono::milliseconds(0));
  nodes_[node].reset();
}

void NatsCluster::stop() {
  for (int i = 0; i < nodes; ++i) {
    // Sending SIGTERM to every node first lets them shut down together. The per-node stop below
    // then waits for each, with SIGKILL after 5 s.
    if (running(i)) nodes_[i]->signal(SIGTERM);
  }
  for (int i = 0; i < nodes; ++i) {
    if (running(i)) nodes_[i]->stop(SIGTERM, std::chrono::seconds(5));
    nodes_[i].reset();
  }
}

std::string NatsCluster::log() const {
  std::string all;
  for (int i = 0; i < nodes; ++i) {
    std::ifstream in(dir_ + "/n" + std::to_string(i + 1) + ".log");
    std::stringstream s;
    s << in.rdbuf();
    // Each log is headed "--- nN"; a missing file gives an empty section.
    all += "--- n" + std::to_string(i + 1) + "\n" + s.str();
  }
  return all;
}
