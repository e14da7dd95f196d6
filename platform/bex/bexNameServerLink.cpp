/*
 * Keeps one connection to the name server. connect starts at most one attempt at a time and
 * reports to the owner's handlers: onUp with the new connection, onFailed with the error text, and
 * onClosed when that connection ends. connectLater retries after a wait that doubles on each call,
 * up to kMaxBackoff. close cancels any pending retry and closes the connection.
 */
#include "bexNameServerLink.h"

#include <algorithm>

namespace bex {

NameServerLink::NameServerLink(asio::io_context& io, Endpoint where, std::string role,
                               std::chrono::milliseconds firstBackoff, Handlers handlers)
    : io_(io),
      where_(std::move(where)),
      role_(std::move(role)),
      firstBackoff_(firstBackoff),
      handlers_(std::move(handlers)),
      retry_(io),
      backoff_(firstBackoff) {}

void NameServerLink::connect() {
  if (handlers_.stopping() || conn_ || connecting_) return;
  connecting_ = true;
  asyncConnect(io_, where_.host, where_.port, kConnectTimeout,
               [this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    connecting_ = false;
    if (handlers_.stopping()) return;
    if (ec) {
      handlers_.onFailed(ec.message());
      return;
    }
    conn_ = connectionOver(std::move(socket), role_);
    conn_->start([this](const std::shared_ptr<Connection>&, std::string_view body) { return handlers_.onFrame(body); },
                 [this](const std::shared_ptr<Connection>& cn) {
                   // If an old connection closes after a newer one took its place, the newer one
                   // stays in conn_ and onClosed is not called.
                   if (conn_ != cn) return;
                   conn_.reset();
                   handlers_.onClosed();
                 });
    handlers_.onUp(conn_);
  });
}

void NameServerLink::connectLater() {
  retry_.expires_after(backoff_);
  // With a first backoff of 500 ms, the waits go 500, 1000, 2000 ms and so on until the cap.
  backoff_ = std::min(backoff_ * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kMaxBackoff));
  retry_.async_wait([this](const asio::error_code& ec) {
    if (!ec) connect();
  });
}

void NameServerLink::close() {
  retry_.cancel();
  if (conn_) conn_->close();
}

}  // namespace bex
