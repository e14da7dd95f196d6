#pragma once
// ControlPort: the TCP listener on 127.0.0.1 through which people, scripts and tests read, write, list
// and watch attributes while the manager runs (protocol in docs/pvss-control-protocol.md).
//
// One thread of its own runs every connection with poll(); start() opens the socket and starts it,
// stop() (and the destructor) wakes it through an eventfd, joins it and closes everything. Requests run
// on that thread; watch lines are queued from the writing thread under `Connection::outMutex` and the
// thread is woken to send them. Limits: 32 connections, request lines of 1 MiB, 16 MiB of unsent
// output per connection (a connection over it is closed).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pvsssim {

class ControlSession;

class ControlPort {
 public:
  static constexpr size_t maxLine = 1 << 20;
  static constexpr size_t maxPending = 16 << 20;
  static constexpr size_t maxConnections = 32;

  ControlPort();
  ~ControlPort();
  ControlPort(const ControlPort&) = delete;
  ControlPort& operator=(const ControlPort&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port) and writes the port number to `portFile` if given.
  bool start(int port, const std::string& portFile, std::string& error);
  void stop();
  int port() const { return port_; }

 private:
  struct Connection {
    int fd = -1;
    std::string in;
    bool discarding = false;  // skipping the rest of an overlong line
    bool closing = false;     // close once the output is sent
    std::mutex outMutex;      // guards out and overflow
    std::string out;
    bool overflow = false;
    std::unique_ptr<ControlSession> session;
  };

  void run();
  void accept();
  bool readFrom(Connection& c);
  void handleRequests(Connection& c);
  bool flush(Connection& c);
  void queueOut(Connection& c, const std::string& line);
  void wake();

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::unique_ptr<Connection>> connections_;  // control port thread only
};

}  // namespace pvsssim
