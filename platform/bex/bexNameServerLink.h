#pragma once
// The one connection that a client (to resolve services) or a server (to register) keeps to the name
// server: connects on request, gives up an attempt after kConnectTimeout, and connects again after a
// pause that doubles from the owner's first back-off up to kMaxBackoff. The owner decides when to try
// again and when the pause starts over. Inside the library only (asio); everything, the handlers
// included, runs on the io thread of `io`.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bexConfig.h"
#include "bexConnection.h"
#include "bexNet.h"

namespace bex {

class NameServerLink {
 public:
  static constexpr auto kConnectTimeout = std::chrono::milliseconds(2000);
  static constexpr auto kMaxBackoff = std::chrono::milliseconds(2000);

  struct Handlers {
    // Whether the owner is stopping: a connect result that arrives then is dropped.
    std::function<bool()> stopping;
    // The connection is up; the owner sends its first frames.
    std::function<void(const std::shared_ptr<Connection>&)> onUp;
    // A frame from the name server; false drops the connection.
    std::function<bool(std::string_view body)> onFrame;
    // An attempt failed; `why` says why.
    std::function<void(const std::string& why)> onFailed;
    // The connection that was up has closed, by either side.
    std::function<void()> onClosed;
  };

  // `role` names the connection in log lines.
  NameServerLink(asio::io_context& io, Endpoint where, std::string role, std::chrono::milliseconds firstBackoff,
                 Handlers handlers);

  // Starts an attempt unless the link is up or an attempt runs.
  void connect();
  // Starts an attempt after the current pause; the pause then doubles, up to kMaxBackoff.
  void connectLater();
  // The next pause is the first back-off again.
  void resetBackoff() { backoff_ = firstBackoff_; }
  // Cancels a pending attempt and closes the connection, if any; onClosed follows as for any close.
  void close();

  // Null while the link is down.
  const std::shared_ptr<Connection>& connection() const { return conn_; }

 private:
  asio::io_context& io_;
  const Endpoint where_;
  const std::string role_;
  const std::chrono::milliseconds firstBackoff_;
  const Handlers handlers_;

  std::shared_ptr<Connection> conn_;
  bool connecting_ = false;
  asio::steady_timer retry_;
  std::chrono::milliseconds backoff_;
};

}  // namespace bex
