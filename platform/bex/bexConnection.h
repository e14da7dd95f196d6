#pragma once
// One TCP connection carrying Bex frames, shared by the client library, the server library and the
// name server. Reading, the frame and close handlers, and the writes all run on the thread of the
// io_context that owns the socket; send(), close(), queuedBytes(), whenDrained() and isClosed() may
// be called from any thread.
// A peer that sends an empty, oversized or (as the frame handler judges) malformed frame is
// disconnected and logged on stderr; nothing else is touched.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bexFrame.h"

namespace bex {

class PartialFrameBudget;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Returns false for a body that does not check out; the connection is then dropped.
  // `body` is valid only during the call.
  using FrameHandler = std::function<bool(const std::shared_ptr<Connection>&, std::string_view body)>;
  using CloseHandler = std::function<void(const std::shared_ptr<Connection>&)>;

  // The socket and the timer of a connection, defined in bexNet.h: users of the library do not see
  // asio. Io thread only.
  struct Io;

  // Takes over a connected socket (bexNet.h makes one). `role` names the connection in log lines
  // ("server TEST client").
  static std::shared_ptr<Connection> create(std::unique_ptr<Io> io, std::string role);
  ~Connection();

  // Before start(): a peer that leaves a frame half-sent for longer than `limit` is disconnected.
  void setPartialFrameLimit(std::chrono::milliseconds limit) { partialLimit_ = limit; }
  // Before start(): the budget of half-received bytes this connection shares with the others of its
  // server (same io thread); it may cut this connection, and is told when the connection ends.
  void setPartialFrameBudget(std::shared_ptr<PartialFrameBudget> budget) { budget_ = std::move(budget); }
  // Starts reading. Call once, on the io thread. The close handler runs once, on the io thread,
  // whatever ends the connection (peer, error, refused frame, close()).
  void start(FrameHandler onFrame, CloseHandler onClose);
  // Queues one complete frame (copied). Frames are written in the order of send() calls; all the frames
  // waiting when the socket can take more go out together in one write.
  void send(std::string_view frame);
  // As send(), unless more than `limit` bytes are queued already: then nothing is queued and it returns
  // false, so that the caller can wait for whenDrained. True also on a closed connection (nothing to
  // wait for). One check and one append under one lock.
  bool sendUnlessAbove(std::size_t limit, std::string_view frame);
  void close();
  // Bytes queued and not yet written.
  std::size_t queuedBytes() const;
  // Runs `handler` once on the io thread as soon as the queue is empty (at once if it is).
  void whenDrained(std::function<void()> handler);

  std::uint64_t id() const { return id_; }
  const std::string& peer() const { return peer_; }
  std::string peerAddress() const { return peerAddress_; }
  bool isClosed() const;

 private:
  Connection(std::unique_ptr<Io> io, std::string role);
  void readSome();
  void writeSome();
  void closeNow(const char* why);
  // After a read: times a frame that has begun, or stops timing when none has.
  void watchPartialFrame();

  // Io thread only.
  const std::unique_ptr<Io> io_;
  FrameAssembler assembler_;
  std::vector<char> readBuf_;
  FrameHandler onFrame_;
  CloseHandler onClose_;
  // The bytes of the write in progress; keeps its capacity from write to write.
  std::string inflight_;
  std::chrono::milliseconds partialLimit_{0};
  bool partialTimerRunning_ = false;
  std::shared_ptr<PartialFrameBudget> budget_;
  std::chrono::steady_clock::time_point partialSince_{};  // when the half frame began

  // Constant after construction.
  const std::uint64_t id_;
  std::string peer_;
  std::string peerAddress_;
  std::string role_;

  // Guarded by mu_.
  mutable std::mutex mu_;
  // Frames waiting for the next write, back to back.
  std::string queue_;
  // Bytes queued and not yet written: queue_ and the part of inflight_ not yet written.
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  std::vector<std::function<void()>> drainHandlers_;
};

}  // namespace bex
