#pragma once
// The library's networking on asio, for the library's own sources: the public headers leave asio out,
// so that programs and tests using the library do not compile it.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bexConnection.h"

namespace bex {

struct Connection::Io {
  explicit Io(asio::ip::tcp::socket s) : socket(std::move(s)), partialTimer(socket.get_executor()) {}
  asio::ip::tcp::socket socket;
  asio::steady_timer partialTimer;
};

// A Connection over a connected socket; `role` as for Connection::create.
inline std::shared_ptr<Connection> connectionOver(asio::ip::tcp::socket socket, std::string role) {
  return Connection::create(std::make_unique<Connection::Io>(std::move(socket)), std::move(role));
}

// Connects to `host` (an address or a host name) on `io`, giving up after `timeout`. The handler
// runs once on the io thread, with the connected socket or the error.
using ConnectHandler = std::function<void(const asio::error_code&, asio::ip::tcp::socket)>;
void asyncConnect(asio::io_context& io, const std::string& host, std::uint16_t port,
                  std::chrono::milliseconds timeout, ConnectHandler handler);

}  // namespace bex
