#pragma once
// The engine behind the C functions of bexClient.h. One instance serves the process's C calls
// (instance()); tests and tools may make more, each with its own name server and connections.
//
// Threads: the public operations may be called from any thread, also from inside a delivery. All
// networking and every delivery run on the instance's one io thread. A request's network state is
// touched only there; its `released` flag (Request, in the source) is guarded by deliveryMu_, the
// table of requests by requestsMu_.
// Lock order: requestsMu_ and deliveryMu_ are never held together, and neither while a callback runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bexClient.h"
#include "bexConfig.h"
#include "bexConnection.h"
#include "bexMessages.h"

namespace bex {

struct ClientOptions {
  Endpoint nameServer = nameServerEndpoint();
  std::string name = clientName();
  std::string node = localNode();
};

class ClientCore {
 public:
  explicit ClientCore(ClientOptions options = {});
  ~ClientCore();
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  // The instance behind the C functions; made at the first call, ended at process exit.
  static ClientCore& instance();

  std::uint32_t requestInfo(const char* service, int kind, int timeout, void* buffer, int bufferSize,
                            bic_info_callback callback, std::intptr_t tag, const void* fill, int fillSize);
  int sendCommand(const char* service, const void* data, int size);
  void release(std::uint32_t id);

  static constexpr auto kReleaseWait = std::chrono::seconds(5);
  static constexpr auto kCommandWait = std::chrono::seconds(3);
  // How long a request waits for its first answer when its `timeout` is 0 or negative.
  static constexpr auto kDefaultAnswerWait = std::chrono::seconds(5);

 private:
  enum class State { Resolving, Watching, Attached, Waiting, Done };
  // One info request; defined in the source, as it holds timers.
  struct Request;
  struct CommandOp {
    std::uint32_t id = 0;
    std::string service;
    std::string bytes;
    // Guarded by mu.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int result = 0;
  };
  // One connection to a server (or to the name server as a server), io thread only.
  struct Link {
    Endpoint endpoint;
    std::shared_ptr<Connection> conn;
    bool connecting = true;
    std::vector<std::string> pending;  // frames sent before the connection is up
    std::set<std::uint32_t> requests;
    std::map<std::uint32_t, std::shared_ptr<CommandOp>> commands;
  };

  bool isIoThread() const { return std::this_thread::get_id() == ioThreadId_; }
  std::uint32_t nextId();
  std::shared_ptr<Request> findRequest(std::uint32_t id);
  void forgetRequest(std::uint32_t id);

  // Io thread.
  void startRequest(const std::shared_ptr<Request>& r);
  void resolve(const std::shared_ptr<Request>& r);
  void attach(const std::shared_ptr<Request>& r, const Endpoint& where);
  void noLink(const std::shared_ptr<Request>& r);
  void finish(const std::shared_ptr<Request>& r);
  void retryLater(const std::shared_ptr<Request>& r);
  void awaitAnswer(const std::shared_ptr<Request>& r);
  void stopAwaiting(const std::shared_ptr<Request>& r);
  void onAnswerTimeOut(const std::shared_ptr<Request>& r);
  // Puts the waiting subscriptions to `server`'s services back on the link to `where` at once, so that
  // a command sent there next cannot overtake them (an RPC answers only present subscribers).
  void attachWaiting(const std::string& server, const Endpoint& where);
  void cleanUp(const std::shared_ptr<Request>& r);
  void deliver(const std::shared_ptr<Request>& r, std::string_view bytes);
  void startCommand(const std::shared_ptr<CommandOp>& op);
  void completeCommand(const std::shared_ptr<CommandOp>& op, int result);
  Link& linkTo(const Endpoint& where);
  void sendOnLink(Link& link, std::string frame);
  void onLinkLost(const Endpoint& where);
  bool onLinkFrame(const Endpoint& where, std::string_view body);
  // The name server link that resolves services; null while it is down.
  Connection* resolver() const;
  void connectResolver();
  void sendResolve(std::uint32_t id, bool watch, const std::string& service);
  void onResolverUp(const std::shared_ptr<Connection>& conn);
  void onResolverLost();
  bool onResolverFrame(std::string_view body);
  bool isNameServerService(const std::string& service) const;

  // The io_context and the name server link; defined in the source.
  struct Io;

  const ClientOptions options_;
  const std::unique_ptr<Io> io_;
  std::thread thread_;
  std::thread::id ioThreadId_;
  std::atomic<std::uint32_t> idCounter_{0};

  // Io thread only.
  std::map<Endpoint, Link> links_;
  std::map<std::uint32_t, std::shared_ptr<CommandOp>> resolvingCommands_;
  std::string deliveryBuffer_;
  bool stopping_ = false;

  std::mutex requestsMu_;
  // Guarded by requestsMu_.
  std::map<std::uint32_t, std::shared_ptr<Request>> requests_;

  std::mutex deliveryMu_;
  std::condition_variable deliveryCv_;
  // Guarded by deliveryMu_: the request whose callback runs now, 0 for none.
  std::uint32_t delivering_ = 0;
};

}  // namespace bex
