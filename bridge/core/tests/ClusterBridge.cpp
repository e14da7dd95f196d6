/*
 * Runs zorbridge on a NATS cluster with the end-to-end project. The constructor writes the project
 * and a configuration with publisherName "ClusterBridge" at once, so startBridge can follow
 * directly. There is no broker to start: the bridge and each tool get ZOR_BROKER as the cluster's
 * node list beginning at their node. console, waitForValues and watch find the bridge through the
 * "port" file it writes. The destructor ends the bridge before removing the folder.
 */
#include "core/tests/ClusterBridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/tests/BridgeSystem.h"
#include "core/tests/E2EProject.h"

namespace fs = std::filesystem;

ClusterBridge::ClusterBridge(NatsCluster& cluster, const std::string& name) : cluster_(cluster) {
  // The process id keeps test binaries running in parallel apart; any folder left over under the
  // same name is cleared.
  dir_ = (fs::temp_directory_path() / ("zorbridge_cluster_" + std::to_string(getpid()) + "_" + name)).string();
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  std::ofstream(dir_ + "/project.dpl") << kE2EProject;
  std::ofstream(dir_ + "/config") << "[zor]\nclientDPList = \"zorClients\"\npubDPList = \"zorPublications\"\n"
                                  << "publisherName = \"ClusterBridge\"\n"
                                  << "[simulation]\ndatapointFile = \"project.dpl\"\ncontrolPort = 0\n"
                                  << "controlPortFile = \"port\"\n";
}

ClusterBridge::~ClusterBridge() {
  bridge_.reset();
  fs::remove_all(dir_);
}

std::map<std::string, std::string> ClusterBridge::environment(int node) const {
  return {{"ZOR_BROKER", cluster_.urlList(node)}};
}

bool ClusterBridge::startBridge(int node) {
  // Removing the old port file means the exists check below only passes once this run has written
  // it.
  fs::remove(dir_ + "/port");
  bridge_ = std::make_unique<ChildProcess>(
      ZORBRIDGE_PATH, std::vector<std::string>{"-num", "1", "-config", dir_ + "/config"}, environment(node));
  // Both waits use kDeadline, 30 s, allowing for the connection to a cluster node.
  if (!bridge_->waitForOutput("zorbridge: connected to the broker", kDeadline)) {
    ADD_FAILURE() << "zorbridge did not connect: " << bridge_->output();
    return false;
  }
  if (!bridge_->waitForOutput("control port listening", kDeadline) || !fs::exists(dir_ + "/port")) {
    ADD_FAILURE() << "zorbridge opened no control port: " << bridge_->output();
    return false;
  }
  return true;
}

std::string ClusterBridge::console(const std::vector<std::string>& words) {
  std::vector<std::string> arguments{"-portfile", dir_ + "/port"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  ChildProcess console(PVSS_CONSOLE_PATH, arguments, testsupport::ChildOptions{});
  EXPECT_TRUE(console.waitExit(kDeadline));
  EXPECT_EQ(console.exitCode(), 0) << console.output();
  return console.output();
}

bool ClusterBridge::waitForValues(const std::vector<std::pair<std::string, std::string>>& expected,
                                  std::chrono::milliseconds timeout, std::string& last) {
  // The same shared reader as the single-broker rig, so results and `last` follow the same rules.
  return waitForConsoleValues([this](const std::vector<std::string>& words) { return console(words); }, expected,
                              timeout, last);
}

std::unique_ptr<ChildProcess> ClusterBridge::watch(const std::string& name) {
  auto watcher = std::make_unique<ChildProcess>(
      PVSS_CONSOLE_PATH, std::vector<std::string>{"-portfile", dir_ + "/port", "watch", name},
      std::map<std::string, std::string>{});
  // Each watcher is a process of its own, returned once the bridge confirms the watch.
  EXPECT_TRUE(watcher->waitForOutput("OK watching", kDeadline)) << watcher->output();
  return watcher;
}

std::unique_ptr<ChildProcess> ClusterBridge::subscribe(int node, const std::vector<std::string>& arguments) {
  // Returns as soon as the process is started; the test waits on its output.
  return std::make_unique<ChildProcess>(ZOR_SUBSCRIBE_PATH, arguments, environment(node));
}

std::unique_ptr<ChildProcess> ClusterBridge::startPublisher(int node, const std::vector<std::string>& arguments) {
  return std::make_unique<ChildProcess>(ZOR_PUBLISH_PATH, arguments, environment(node));
}
