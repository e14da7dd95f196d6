#pragma once
// A TCP relay on 127.0.0.1 for tests: forwards every connection to a target port, and can cut all of
// them and refuse new ones until restored, so that one client loses its broker while others keep it.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class TcpProxy {
 public:
  // Listens on a free port; throws std::runtime_error when it cannot.
  explicit TcpProxy(int targetPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  // Closes every relayed connection and refuses new ones (accepted and closed at once).
  void cut();
  // Relays new connections again.
  void restore();

 private:
  struct Pair {
    int client;
    int server;
  };
  void run();
  void closeAll();

  const int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // written to make the relay thread look at the flags
  std::atomic<bool> stop_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<bool> cutRequested_{false};
  std::vector<Pair> pairs_;  // relay thread only
  std::thread thread_;
};
