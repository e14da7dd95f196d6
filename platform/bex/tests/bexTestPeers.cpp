/*
 * Implements the test peers behind their pimpl types so that asio stays out of the header.
 * SilentPeer runs its own io_context on a background thread. That thread accepts loopback
 * connections one after another, feeds each into a FrameAssembler, and records the request id of
 * every decoded Subscribe, while a mutex-guarded counter reports them to the test thread.
 * answerSubscriptions posts its work onto that same thread, which alone touches the connection
 * list. RawPeer and peerHangsUpAfter use blocking sockets on the caller's thread instead.
 */
#include "bexTestPeers.h"

#include <asio.hpp>
#include <poll.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "bexFrame.h"
#include "bexMessages.h"

namespace bex::test {

struct SilentPeer::Impl {
  // Port 0 lets the system pick a free port. accept() is queued before run() starts so the
  // io_context has work and run() does not return at once.
  Impl() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Impl() {
    // Closing the acceptor and sockets on the io thread cancels the pending accept and reads.
    // Their handlers then see an error and stop re-arming, so run() runs out of work and the join
    // below returns.
    asio::post(io_, [this] {
      acceptor_.close();
      for (auto& c : connections_) c->socket.close();
    });
    thread_.join();
  }
  Endpoint endpoint() const { return {"127.0.0.1", acceptor_.local_endpoint().port()}; }
  std::size_t subscriptions() {
    std::lock_guard<std::mutex> lock(mu_);
    return subscribed_;
  }
  void answerSubscriptions(const std::string& bytes) {
    // bytes is captured by value because the lambda runs later on the io thread. The writes block,
    // one Data frame per recorded id on every connection; ids are never cleared, so a second call
    // answers them again.
    asio::post(io_, [this, bytes] {
      for (auto& c : connections_) {
        for (std::uint32_t id : c->requests) asio::write(c->socket, asio::buffer(encodeData(id, bytes)));
      }
    });
  }

  struct Conn {
    explicit Conn(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    FrameAssembler frames;
    std::vector<std::uint32_t> requests;
    // Reused by every read of this connection; the shared_ptr each pending handler holds keeps it
    // alive.
    char buffer[4096];
  };
  void accept() {
    auto c = std::make_shared<Conn>(io_);
    // The handler owns c so the Conn survives the wait. On success it is kept, read and the next
    // accept queued, so exactly one accept is pending; an error, such as the close in the
    // destructor, ends the chain.
    acceptor_.async_accept(c->socket, [this, c](const asio::error_code& ec) {
      if (ec) return;
      connections_.push_back(c);
      read(c);
      accept();
    });
  }
  void read(const std::shared_ptr<Conn>& c) {
    c->socket.async_read_some(asio::buffer(c->buffer), [this, c](const asio::error_code& ec, std::size_t n) {
      if (ec) return;
      c->frames.append(c->buffer, n);
      std::string_view body;
      // Drains every complete frame now buffered and stops at the first non-Ok status or empty
      // body. A partial frame waits for the next read.
      while (c->frames.next(body) == FrameAssembler::Status::Ok && !body.empty()) {
        auto m = decodeMessage(body);
        if (m && m->type == MsgType::Subscribe) {
          c->requests.push_back(m->requestId);
          // Only the counter needs the lock, since requests is touched on the io thread alone.
          std::lock_guard<std::mutex> lock(mu_);
          ++subscribed_;
        }
      }
      read(c);
    });
  }
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Conn>> connections_;  // io thread only
  std::mutex mu_;
  std::size_t subscribed_ = 0;  // guarded by mu_
  std::thread thread_;
};

SilentPeer::SilentPeer() : impl_(std::make_unique<Impl>()) {}
SilentPeer::~SilentPeer() = default;
Endpoint SilentPeer::endpoint() const { return impl_->endpoint(); }
std::size_t SilentPeer::subscriptions() { return impl_->subscriptions(); }
void SilentPeer::answerSubscriptions(const std::string& bytes) { impl_->answerSubscriptions(bytes); }

struct RawPeer::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
};

RawPeer::RawPeer(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  // Connects synchronously; the io_context is never run because this socket is used only with
  // blocking calls.
  impl_->socket.connect({asio::ip::make_address("127.0.0.1"), port});
}

RawPeer::~RawPeer() = default;

void RawPeer::write(const std::string& bytes) { asio::write(impl_->socket, asio::buffer(bytes)); }

std::size_t RawPeer::readSome(char* buffer, std::size_t size, std::string& error) {
  asio::error_code ec;
  std::size_t n = impl_->socket.read_some(asio::buffer(buffer, size), ec);
  // An empty string means success; on end of stream or reset, n is 0 and the message is set.
  error = ec ? ec.message() : std::string();
  return n;
}

int RawPeer::nativeHandle() { return impl_->socket.native_handle(); }

// Sends `bytes` on a fresh connection and reports whether the peer closed it within the limit.
bool peerHangsUpAfter(std::uint16_t port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer(bytes));
  // Bounded wait for the close, at most 5 s in all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buf[4096];
  for (;;) {
    // Recomputed on each pass so that reads of data arriving before the close all share the one 5
    // s budget.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{s.native_handle(), POLLIN, 0};
    // Any result but one ready descriptor, whether a timeout or a poll error, counts as not
    // closed.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;  // still open
    asio::error_code ec;
    s.read_some(asio::buffer(buf), ec);
    // Data the peer sent before closing is read and dropped. Only end of stream or a reset counts
    // as a hang-up; other errors give false.
    if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
    if (ec) return false;
  }
}

}  // namespace bex::test
