#pragma once
#include <chrono>
#include <string>

// A TCP listener on a free port of 127.0.0.1 that stands where a Zor broker would be: it shows
// whether and how a program connects to its broker, and answers nothing.
class BrokerListener {
 public:
  BrokerListener();
  ~BrokerListener();
  BrokerListener(const BrokerListener&) = delete;
  BrokerListener& operator=(const BrokerListener&) = delete;

  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  // True when a connection arrives (or is already waiting) within `timeout`; accepts it.
  bool waitConnection(std::chrono::milliseconds timeout);
  // After waitConnection: true once the bytes received on the connection contain `text`.
  bool waitReceived(const std::string& text, std::chrono::milliseconds timeout);

 private:
  int listenFd_ = -1;
  int connectionFd_ = -1;
  int port_ = 0;
  std::string received_;
};
