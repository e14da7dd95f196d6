/*
 * Runs one framed TCP connection over asio. Reads chain through readSome, which feeds a
 * FrameAssembler and hands each complete body to the frame handler. Writes collect every send()
 * into queue_ under the mutex, and writeSome swaps that into inflight_ for one async_write at a
 * time. Callers on other threads only append to the queue and post; socket work runs on its
 * executor. closeNow is the one way down: it sets closed_ once, shuts the socket and timer, and
 * runs the close handler. asyncConnect separately races a connect against a timer.
 */
#include "bexConnection.h"

#include "bexNet.h"
#include "bexPartialFrameBudget.h"

#include <atomic>
#include <cstdio>

namespace bex {
namespace {
// Shared by all connections in the process; the atomic post-increment gives each connection a
// distinct id, starting at 1, even when connections are created on different threads.
std::atomic<std::uint64_t> nextConnectionId{1};
// Per connection; a name server holds one per registered server.
constexpr std::size_t kReadChunk = 16 * 1024;
// Capacity a connection's write buffer keeps between writes.
constexpr std::size_t kKeptWriteCapacity = 1024 * 1024;
}  // namespace

std::shared_ptr<Connection> Connection::create(std::unique_ptr<Io> io, std::string role) {
  return std::shared_ptr<Connection>(new Connection(std::move(io), std::move(role)));
}

Connection::Connection(std::unique_ptr<Io> io, std::string role)
    : io_(std::move(io)),
      readBuf_(kReadChunk),
      id_(nextConnectionId++),
      role_(std::move(role)) {
  asio::error_code ec;
  // This fails if the peer is already gone; peer_ is then "?" and peerAddress_ stays empty. The
  // error of the no_delay option that follows is ignored.
  auto remote = io_->socket.remote_endpoint(ec);
  if (!ec) {
    peerAddress_ = remote.address().to_string();
    peer_ = peerAddress_ + ":" + std::to_string(remote.port());
  } else {
    peer_ = "?";
  }
  io_->socket.set_option(asio::ip::tcp::no_delay(true), ec);
}

Connection::~Connection() = default;

void Connection::start(FrameHandler onFrame, CloseHandler onClose) {
  onFrame_ = std::move(onFrame);
  onClose_ = std::move(onClose);
  readSome();
}

void Connection::readSome() {
  // The captured pointer keeps the connection and readBuf_ alive while a read is pending, even
  // after every outside reference is dropped.
  auto self = shared_from_this();
  io_->socket.async_read_some(asio::buffer(readBuf_), [self](const asio::error_code& ec, std::size_t n) {
    // Any read error, end of stream included, closes without a reason.
    if (ec) {
      self->closeNow(nullptr);
      return;
    }
    self->assembler_.append(self->readBuf_.data(), n);
    // One 16 KiB read may hold several frames, or the end of one and the start of another. Three
    // whole 100-byte frames come out in three turns, and then next() returns Ok with an empty
    // body.
    for (;;) {
      std::string_view body;
      auto status = self->assembler_.next(body);
      if (status == FrameAssembler::Status::TooLarge) {
        std::fprintf(stderr, "bex: %s %s: frame of %u bytes exceeds the limit of %u, disconnecting\n",
                     self->role_.c_str(), self->peer_.c_str(), self->assembler_.lastLength(),
                     kMaxFrameBody);
        self->closeNow("oversized frame");
        return;
      }
      if (status == FrameAssembler::Status::Empty) {
        std::fprintf(stderr, "bex: %s %s: empty frame, disconnecting\n", self->role_.c_str(),
                     self->peer_.c_str());
        self->closeNow("empty frame");
        return;
      }
      if (body.empty()) break;
      if (self->isClosed()) return;
      // A missing handler counts as a refusal; closeNow clears it.
      if (!self->onFrame_ || !self->onFrame_(self, body)) {
        std::fprintf(stderr, "bex: %s %s: malformed frame (type %u, %zu bytes), disconnecting\n",
                     self->role_.c_str(), self->peer_.c_str(),
                     static_cast<unsigned>(static_cast<unsigned char>(body[0])), body.size());
        self->closeNow("malformed frame");
        return;
      }
    }
    // watchPartialFrame may close the connection, so closed_ is checked before another read is
    // started on the socket.
    if (self->isClosed()) return;
    self->watchPartialFrame();
    if (self->isClosed()) return;
    self->readSome();
  });
}

void Connection::watchPartialFrame() {
  if (budget_) {
    // partialSince_ marks when leftover bytes first appeared and is reset to the epoch once none
    // remain. The budget sees every read, and may withdraw this id while a frame is still
    // unfinished.
    if (!assembler_.pending()) {
      partialSince_ = {};
    } else if (partialSince_ == std::chrono::steady_clock::time_point{}) {
      partialSince_ = std::chrono::steady_clock::now();
    }
    budget_->update(shared_from_this(), assembler_.pendingBytes(), partialSince_);
    if (assembler_.pending() && !budget_->holds(id_)) {
      closeNow("half-sent frames over the budget");
      return;
    }
  }
  if (partialLimit_.count() <= 0) return;
  if (!assembler_.pending()) {
    if (partialTimerRunning_) io_->partialTimer.cancel();
    partialTimerRunning_ = false;
    return;
  }
  // The timer is armed once per half frame and is not pushed back by later reads. With a 5000 ms
  // limit, bytes left over at t=0 and more partial bytes at t=3000 still cut the peer at t=5000.
  if (partialTimerRunning_) return;
  partialTimerRunning_ = true;
  io_->partialTimer.expires_after(partialLimit_);
  auto self = shared_from_this();
  io_->partialTimer.async_wait([self](const asio::error_code& ec) {
    // A frame that completes cancels the timer; the pending() check covers a completion that
    // happens just as the timer fires.
    if (ec || self->isClosed()) return;
    self->partialTimerRunning_ = false;
    if (!self->assembler_.pending()) return;
    std::fprintf(stderr, "bex: %s %s: a frame left half-sent for %lld ms, disconnecting\n", self->role_.c_str(),
                 self->peer_.c_str(), static_cast<long long>(self->partialLimit_.count()));
    self->closeNow("half-sent frame");
  });
}

// The largest size_t as the limit means the check never refuses.
void Connection::send(std::string_view frame) { sendUnlessAbove(static_cast<std::size_t>(-1), frame); }

bool Connection::sendUnlessAbove(std::size_t limit, std::string_view frame) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // True on a closed connection, because whenDrained would never fire there.
    if (closed_) return true;
    // The check comes before the append, so one frame may take the total past the limit. With a 4
    // MiB limit and 3.9 MiB queued, a 1 MiB frame is still accepted.
    if (queued_ > limit) return false;
    queued_ += frame.size();
    queue_.append(frame.data(), frame.size());
    // Only the first sender since the last drain posts writeSome; later frames join queue_, which
    // the running write picks up.
    if (writing_) return true;
    writing_ = true;
  }
  asio::post(io_->socket.get_executor(), [self = shared_from_this()] { self->writeSome(); });
  return true;
}

void Connection::writeSome() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    // The swap takes all waiting frames at once and gives queue_ the cleared buffer of the last
    // write, so both strings keep their capacity.
    inflight_.swap(queue_);
  }
  auto self = shared_from_this();
  asio::async_write(io_->socket, asio::buffer(inflight_), [self](const asio::error_code& ec, std::size_t n) {
    std::vector<std::function<void()>> drained;
    bool more = false;
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      // Clamped because closeNow may have zeroed queued_ while this write was in flight.
      self->queued_ -= n <= self->queued_ ? n : self->queued_;
      if (!ec) {
        // writing_ is cleared only when nothing new is waiting, so drain handlers run only on an
        // empty queue; otherwise another write follows at once.
        if (self->queue_.empty()) {
          self->writing_ = false;
          drained.swap(self->drainHandlers_);
        } else {
          more = true;
        }
      }
    }
    // A buffer grown for one large frame (a '*' answer) is not kept for the life of the connection.
    if (self->inflight_.capacity() > kKeptWriteCapacity) {
      std::string().swap(self->inflight_);
    } else {
      self->inflight_.clear();
    }
    if (ec) {
      self->closeNow(nullptr);
      return;
    }
    // Drain handlers run outside the lock because they may call send(), which takes mu_ again.
    for (auto& h : drained) h();
    if (more) self->writeSome();
  });
}

void Connection::close() {
  // Posted so that close() can be called from any thread while the socket is touched only on its
  // executor.
  asio::post(io_->socket.get_executor(), [self = shared_from_this()] { self->closeNow(nullptr); });
}

void Connection::closeNow(const char*) {
  CloseHandler onClose;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the first call gets past this point, so the close handler runs once. Queued bytes and
    // waiting drain handlers are discarded and never run.
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    queued_ = 0;
    drainHandlers_.clear();
  }
  asio::error_code ignored;
  io_->partialTimer.cancel();
  io_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  io_->socket.close(ignored);
  if (budget_) budget_->forget(id_);
  // The handler is moved out and called last, after the socket, timer and budget entry are gone,
  // so it sees a fully closed connection.
  onClose.swap(onClose_);
  onFrame_ = nullptr;
  if (onClose) onClose(shared_from_this());
}

std::size_t Connection::queuedBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queued_;
}

void Connection::whenDrained(std::function<void()> handler) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    if (writing_) {
      drainHandlers_.push_back(std::move(handler));
      return;
    }
  }
  // Not writing means the queue is empty, so the handler is posted to run on the io thread right
  // away.
  asio::post(io_->socket.get_executor(), std::move(handler));
}

bool Connection::isClosed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

void asyncConnect(asio::io_context& io, const std::string& host, std::uint16_t port,
                  std::chrono::milliseconds timeout, ConnectHandler handler) {
  asio::error_code ec;
  asio::ip::tcp::endpoint target;
  // An address literal is used directly. Anything else is resolved synchronously on the calling
  // thread, and the first result is used.
  auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    target = asio::ip::tcp::endpoint(address, port);
  } else {
    asio::ip::tcp::resolver resolver(io);
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec || results.empty()) {
      if (!ec) ec = asio::error::host_not_found;
      // Failure is posted, so the handler never runs inside asyncConnect itself.
      asio::post(io, [handler = std::move(handler), ec, &io] { handler(ec, asio::ip::tcp::socket(io)); });
      return;
    }
    target = *results.begin();
  }
  // Shared by the timer and connect callbacks; done lets only the first of them call the handler.
  // A timeout closes the socket, so the connect callback fires later but finds done set.
  struct State {
    explicit State(asio::io_context& io) : socket(io), timer(io) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    ConnectHandler handler;
    bool done = false;
  };
  auto state = std::make_shared<State>(io);
  state->handler = std::move(handler);
  state->timer.expires_after(timeout);
  state->timer.async_wait([state](const asio::error_code& timerEc) {
    if (timerEc || state->done) return;
    state->done = true;
    asio::error_code ignored;
    state->socket.close(ignored);
    auto h = std::move(state->handler);
    h(asio::error::timed_out, asio::ip::tcp::socket(state->socket.get_executor()));
  });
  state->socket.async_connect(target, [state](const asio::error_code& connectEc) {
    if (state->done) return;
    state->done = true;
    state->timer.cancel();
    auto h = std::move(state->handler);
    if (connectEc) {
      // On failure the handler gets a fresh unconnected socket; on success it gets the connected
      // one.
      h(connectEc, asio::ip::tcp::socket(state->socket.get_executor()));
    } else {
      h(connectEc, std::move(state->socket));
    }
  });
}

}  // namespace bex
