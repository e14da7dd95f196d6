#pragma once
// ControlPort: the TCP listener on 127.0.0.1 through which people, scripts and tests read, write, list
// and watch attributes while the manager runs (protocol in docs/pvss-control-protocol.md).
//
// One thread of its own runs every connection with poll(); start() opens the socket and starts it,
// stop() (and the destructor) wakes it through an eventfd, joins it and closes everything. Requests run
// on that thread; watch lines are queued from the writing thread under `Connection::outMutex` and the
// thread is woken to send them.
//
// Fairness: each turn gives every connection a bounded share (one read, a few requests) and sends
// replies as they are produced, so a client that keeps sending delays no other client, no new
// connection and no watch line. A client that sends faster than it reads its replies is paused (not
// read) while its unsent output is large. Limits: 32 connections, request lines of 32 MiB (a list of
// 300,000 datapoint element names fits), 16 MiB of
// unsent output per connection (a connection over it, one that does not read its watch lines, is
// closed). A client that shuts down its sending side still gets the replies to what it sent.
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
  static constexpr size_t maxLine = 32 << 20;
  static constexpr size_t maxPending = 16 << 20;
  static constexpr size_t maxConnections = 32;
  static constexpr size_t readChunk = 16 << 10;
  static constexpr int requestsPerTurn = 64;
  static constexpr size_t pauseReadingAt = 1 << 20;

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
    size_t noNewlineBefore = 0;  // `in` holds no line break before this offset: a long line is scanned once
    bool discarding = false;  // skipping the rest of an overlong line
    bool closing = false;     // close once the output is sent
    bool peerDone = false;    // the peer sends nothing more
    std::mutex outMutex;      // guards out and overflow
    std::string out;
    bool overflow = false;
    std::unique_ptr<ControlSession> session;
  };

  void run();
  void accept();
  bool readFrom(Connection& c);
  void handleRequests(Connection& c);
  // Whether `in` holds a whole request line.
  static bool hasWholeLine(Connection& c);
  bool flush(Connection& c);
  void queueOut(Connection& c, const std::string& line);
  void queueOut(Connection& c, const std::string* lines, size_t count);
  size_t unsent(Connection& c);
  void wake();

  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::unique_ptr<Connection>> connections_;  // control port thread only
};

}  // namespace pvsssim
