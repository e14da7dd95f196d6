/*
 * Stands in for a broker. The constructor binds port 0 on loopback and reads back the free port
 * the kernel chose. waitConnection accepts a connection, closing any earlier one and clearing
 * received_. waitReceived then reads that connection into received_ until the text shows up. The
 * listener never writes.
 */
#include "core/tests/BrokerListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {
// Clamped at 0, so poll returns at once after the deadline instead of blocking indefinitely on a
// negative timeout.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}  // namespace

BrokerListener::BrokerListener() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 8) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

BrokerListener::~BrokerListener() {
  if (connectionFd_ >= 0) close(connectionFd_);
  close(listenFd_);
}

bool BrokerListener::waitConnection(std::chrono::milliseconds timeout) {
  pollfd p{listenFd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  // A new connection replaces the old one and starts its received bytes afresh.
  if (connectionFd_ >= 0) close(connectionFd_);
  connectionFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  received_.clear();
  return connectionFd_ >= 0;
}

bool BrokerListener::waitReceived(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (received_.find(text) == std::string::npos) {
    pollfd p{connectionFd_, POLLIN, 0};
    // Without an accepted connection this returns false before polling.
    if (connectionFd_ < 0 || poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(connectionFd_, buffer, sizeof buffer);
    // 0 means the peer closed; a read error ends the wait as well.
    if (n <= 0) return false;
    received_.append(buffer, static_cast<size_t>(n));
  }
  return true;
}
