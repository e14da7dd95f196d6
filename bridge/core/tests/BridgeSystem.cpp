/*
 * Runs one zorbridge and its tools as separate processes for an end-to-end test, all sharing a
 * per-test temporary folder. writeProject puts the datapoint file and the configuration there.
 * startBridge starts zorbridge on that configuration, using either the rig's mosquitto broker or a
 * cluster node list. The bridge writes its control port number to the "port" file in the folder,
 * and console, get, set, watch and waitForValues reach the bridge only through that file. So the
 * order is writeProject, then startBridge, then those calls. The Zor tools reach the broker
 * through ZOR_BROKER from zorEnvironment.
 */
#include "core/tests/BridgeSystem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

BridgeSystem::BridgeSystem(const std::string& name) : BridgeSystem(nullptr, "zorbridge_e2e_", name, kDeadline) {}

BridgeSystem::BridgeSystem(NatsCluster& cluster, const std::string& name)
    : BridgeSystem(&cluster, "zorbridge_cluster_", name, kClusterDeadline) {}

BridgeSystem::BridgeSystem(NatsCluster* cluster, const std::string& prefix, const std::string& name,
                           std::chrono::seconds deadline)
    : cluster_(cluster), deadline_(deadline) {
  // The process id keeps parallel test binaries apart when they run the same test name; pid 4242
  // with name "x" gives <tmp>/zorbridge_e2e_4242_x.
  dir_ = (fs::temp_directory_path() / (prefix + std::to_string(getpid()) + "_" + name)).string();
  // Clears whatever a folder of the same name still holds, so the test starts with no stale
  // project, config or port file.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

BridgeSystem::~BridgeSystem() {
  // The bridge is ended first, while its broker and its configuration folder still exist; the
  // folder is removed last.
  bridge_.reset();
  broker_.stop();
  fs::remove_all(dir_);
}

void BridgeSystem::writeProject(const std::string& datapoints, const std::string& publisherName,
                                const std::string& zorSettings) {
  std::ofstream(dir_ + "/project.dpl") << datapoints;
  // controlPort = 0 leaves the port choice to the bridge, which writes the number to "port" in
  // this folder. zorSettings goes before "[simulation]", so its lines land in the "zor" section.
  std::ofstream(dir_ + "/config") << "[zor]\nclientDPList = \"zorClients\"\npubDPList = \"zorPublications\"\n"
                                  << "publisherName = \"" << publisherName << "\"\n"
                                  << zorSettings
                                  << "[simulation]\ndatapointFile = \"project.dpl\"\ncontrolPort = 0\n"
                                  << "controlPortFile = \"port\"\n";
}

std::map<std::string, std::string> BridgeSystem::zorEnvironment(int node) const {
  // On a cluster, the node list begins at `node`; with the rig's own broker, `node` is ignored.
  return {{"ZOR_BROKER", cluster_ ? cluster_->urlList(node) : broker_.url()}};
}

bool BridgeSystem::startBridge(int node) {
  // The broker is only started when there is no cluster and it is not already up, so a restart
  // after killBridge reuses the same broker and URL.
  if (!cluster_ && !broker_.running() && !broker_.start()) {
    ADD_FAILURE() << "mosquitto did not start: " << broker_.log();
    return false;
  }
  // Deleted first so that the exists check below can only succeed on a file written by this bridge
  // run.
  fs::remove(dir_ + "/port");
  bridge_ = std::make_unique<ChildProcess>(ZORBRIDGE_PATH, std::vector<std::string>{"-num", "1", "-config", dir_ + "/config"},
                                           zorEnvironment(node));
  if (!bridge_->waitForOutput("zorbridge: connected to the broker", deadline_)) {
    ADD_FAILURE() << "zorbridge did not connect: " << bridge_->output();
    return false;
  }
  // Checked after the connection line; both waits use the rig's deadline, 20 s or 30 s on a
  // cluster.
  if (!bridge_->waitForOutput("control port listening", deadline_) || !fs::exists(dir_ + "/port")) {
    ADD_FAILURE() << "zorbridge opened no control port: " << bridge_->output();
    return false;
  }
  return true;
}

void BridgeSystem::killBridge() {
  // Needs a started bridge; bridge_ keeps the dead process, so bridge() and its output stay
  // readable.
  bridge_->signal(SIGKILL);
  EXPECT_TRUE(bridge_->waitExit(deadline_));
}

std::string BridgeSystem::console(const std::vector<std::string>& words) {
  std::vector<std::string> arguments{"-portfile", dir_ + "/port"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  ChildProcess console(PVSS_CONSOLE_PATH, arguments);
  EXPECT_TRUE(console.waitExit(deadline_));
  EXPECT_EQ(console.exitCode(), 0) << console.output();
  return console.output();
}

std::string BridgeSystem::get(const std::string& name) {
  const std::string out = console({"get", name});
  // The last "OK " line is taken. For output "OK 42\n", ok is 0 and end is 5, which yields "42".
  // Without any OK line the result is "".
  const size_t ok = out.rfind("OK ");
  if (ok == std::string::npos) return "";
  const size_t end = out.find('\n', ok);
  return out.substr(ok + 3, end == std::string::npos ? std::string::npos : end - ok - 3);
}

void BridgeSystem::set(const std::string& name, const std::string& value) { console({"set", name, value}); }

bool BridgeSystem::waitForValues(const std::vector<std::pair<std::string, std::string>>& expected,
                                 std::chrono::milliseconds timeout, std::string& last) {
  return waitForConsoleValues([this](const std::vector<std::string>& words) { return console(words); }, expected,
                              timeout, last);
}

bool waitForConsoleValues(const std::function<std::string(const std::vector<std::string>&)>& console,
                          const std::vector<std::pair<std::string, std::string>>& expected,
                          std::chrono::milliseconds timeout, std::string& last) {
  // All names go into one request, so the values in one reading are read together.
  // {{"a","1"},{"b","2"}} gives get a ; get b.
  std::vector<std::string> request;
  for (const auto& [name, value] : expected) {
    if (!request.empty()) request.push_back(";");
    request.insert(request.end(), {"get", name});
  }
  return eventually(
      [&] {
        std::istringstream replies(console(request));
        // Rebuilt on each attempt, so after a timeout it holds only the final reading.
        last.clear();
        bool all = true;
        std::string line;
        for (const auto& [name, value] : expected) {
          // Replies are matched to names by order: lines not starting with "OK" are skipped, and
          // the text after "OK " is the value, "" for a bare "OK".
          while (std::getline(replies, line) && line.rfind("OK", 0) != 0) {
          }
          const std::string got = line.size() > 3 ? line.substr(3) : "";
          last += name + "=" + got + "\n";
          all = all && got == value;
        }
        return all;
      },
      timeout);
}

std::unique_ptr<ChildProcess> BridgeSystem::watch(const std::string& name) {
  return watch(std::vector<std::string>{name});
}

std::unique_ptr<ChildProcess> BridgeSystem::watch(const std::vector<std::string>& names) {
  std::vector<std::string> arguments{"-portfile", dir_ + "/port"};
  for (const std::string& name : names) {
    // More than the two "-portfile" words means a watch is already in, so ";" separates it from
    // the next.
    if (arguments.size() > 2) arguments.push_back(";");
    arguments.insert(arguments.end(), {"watch", name});
  }
  auto watcher = std::make_unique<ChildProcess>(PVSS_CONSOLE_PATH, arguments, std::map<std::string, std::string>{});
  // Only the first "OK watching" is awaited; later watches may not be on yet.
  EXPECT_TRUE(watcher->waitForOutput("OK watching", deadline_)) << watcher->output();
  return watcher;
}

std::unique_ptr<ChildProcess> BridgeSystem::subscribe(const std::vector<std::string>& arguments, int node) {
  // Returns as soon as the process is started; callers wait on its output themselves.
  return std::make_unique<ChildProcess>(ZOR_SUBSCRIBE_PATH, arguments, zorEnvironment(node));
}

void BridgeSystem::publish(const std::vector<std::string>& arguments) {
  // Always uses node 0's environment; the test waits for the publisher's exit.
  ChildProcess publisher(ZOR_PUBLISH_PATH, arguments, zorEnvironment());
  EXPECT_TRUE(publisher.waitExit(deadline_));
  EXPECT_EQ(publisher.exitCode(), 0) << publisher.output();
}

std::unique_ptr<ChildProcess> BridgeSystem::startPublisher(const std::vector<std::string>& arguments, int node) {
  return std::make_unique<ChildProcess>(ZOR_PUBLISH_PATH, arguments, zorEnvironment(node));
}

long BridgeSystem::bridgeOpenFiles() const {
  std::error_code error;
  long n = 0;
  // Counts the entries of the bridge's /proc fd directory; any error while opening or stepping
  // gives -1.
  for (fs::directory_iterator it("/proc/" + std::to_string(bridge_->pid()) + "/fd", error), end; !error && it != end;
       it.increment(error))
    ++n;
  return error ? -1 : n;
}

long BridgeSystem::bridgeResidentKb() const {
  std::ifstream status("/proc/" + std::to_string(bridge_->pid()) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}
