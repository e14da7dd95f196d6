#pragma once
// A Bex server: a named set of info, command and RPC services that clients reach over TCP, known to
// the system through the name server it registers with. The server runs one io thread of its own;
// command and RPC handlers run on it. add*Service, InfoService::update and stop() may be called from
// any thread except stop() from a handler. Every server also serves "<name>/SERVICE_LIST" (one line
// "service|format|type" per listed service) and "<name>/CLIENT_LIST" (the connected clients,
// "client@node" separated by '|'), both kept current.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bexConfig.h"
#include "bexConnection.h"
#include "bexInfoService.h"
#include "bexMessages.h"
#include "bexPartialFrameBudget.h"

namespace bex {

// Who sent a command: the connection (to answer it through InfoService::updateFor) and its name.
struct ClientRef {
  std::uint64_t connectionId = 0;
  std::string name;  // "client@node", or the peer address before the client said who it is
};

using CommandHandler = std::function<void(std::string_view bytes, const ClientRef& client)>;
// Receives the request bytes, returns the answer delivered to the caller's "<rpc>/RpcOut".
using RpcHandler = std::function<std::string(std::string_view bytes, const ClientRef& client)>;

struct ServerOptions {
  std::string name;                               // the server's name, e.g. "TESTSERVER_3"
  Endpoint nameServer = nameServerEndpoint();
  std::string listenAddress = bex::listenAddress();
  std::uint16_t port = 0;                         // 0: any free port
  std::string node = localNode();
  bool registerWithNameServer = true;             // false only for the name server itself
  std::size_t maxConnections = 0;                  // more are closed at once; 0: no limit
  std::chrono::milliseconds partialFrameLimit{0};  // longest a frame may stay half-sent; 0: no limit
  std::size_t partialFrameBytes = 0;  // half-sent bytes of all connections together, oldest cut first; 0: no limit
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Names without the "<server>/" prefix get it. Throws std::invalid_argument for a name or format
  // that breaks the rules or a name already in use. On a running, registered server these return
  // once the name server knows the service (at most kAddWait), so clients find it at once; called
  // from a handler of this server they do not wait.
  std::shared_ptr<InfoService> addInfoService(const std::string& name, const std::string& format);
  void addCommandService(const std::string& name, const std::string& format, CommandHandler handler);
  // Serves "<name>/RpcIn" (command) and "<name>/RpcOut" (info, per client), listed as one "RPC" entry.
  void addRpcService(const std::string& name, const std::string& formatIn,
                     const std::string& formatOut, RpcHandler handler);

  // Listens, starts the io thread and registers with the name server. Returns false, with the
  // reason in `error`, when the port cannot be opened or the name server refuses the name. If the
  // name server cannot be reached within `registerWait`, the server runs anyway and keeps trying.
  bool start(std::string* error = nullptr,
             std::chrono::milliseconds registerWait = std::chrono::milliseconds(3000));
  // Closes every connection once what is queued for it has been written (at most about a second)
  // and joins the io thread. Idempotent. Not from a handler of this server.
  void stop();

  const std::string& name() const { return options_.name; }
  const std::string& node() const { return options_.node; }
  std::uint16_t port() const { return port_; }
  bool isRegistered() const { return registered_; }
  static constexpr auto kAddWait = std::chrono::milliseconds(2000);
  std::vector<ServiceEntry> services() const;
  std::vector<std::string> clientNames() const;
  std::string qualify(const std::string& name) const;

  // For the name server, which speaks more of the protocol on the same port. Io thread.
  // The handler returns false for a message it does not accept; the connection is then dropped.
  using ExtraHandler = std::function<bool(const std::shared_ptr<Connection>&, const Message&)>;
  using CloseHook = std::function<void(const std::shared_ptr<Connection>&)>;
  void setExtraHandler(ExtraHandler handler, CloseHook onClose);
  // Runs `task` on the io thread.
  void post(std::function<void()> task);

 private:
  struct Service {
    ServiceEntry entry;
    std::shared_ptr<InfoService> info;  // info services
    CommandHandler command;             // command services
  };
  struct Client {
    std::shared_ptr<Connection> conn;
    std::string name;
    bool introduced = false;
    std::vector<std::pair<std::string, std::uint32_t>> subscriptions;  // service, request id
  };

  void addService(Service service);
  void accept();
  bool onFrame(const std::shared_ptr<Connection>& conn, std::string_view body);
  void onClose(const std::shared_ptr<Connection>& conn);
  void publishServiceList();
  void publishClientList();
  void onNameServerUp(const std::shared_ptr<Connection>& conn);
  void onNameServerFailed(const std::string& why);
  void onNameServerClosed();
  bool onNameServerFrame(std::string_view body);
  void setRegistered(bool accepted, const std::string& reason);
  void announce(std::uint64_t ticket, const ServiceEntry& entry);
  void completeAnnouncements(std::uint64_t upTo);

  // The io_context, the acceptor, the name server link and the stop timer; defined in the source.
  struct Io;

  ServerOptions options_;
  const std::unique_ptr<Io> io_;
  std::thread thread_;
  std::thread::id ioThreadId_;
  std::uint16_t port_ = 0;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> registered_{false};

  // Io thread only.
  std::shared_ptr<PartialFrameBudget> partialBudget_;  // null: no limit
  std::deque<std::uint64_t> announcing_;  // AddServices sent, acknowledgement outstanding
  ExtraHandler extraHandler_;
  CloseHook extraClose_;
  std::map<std::uint64_t, Client> clients_;
  bool refusingConnections_ = false;  // said once until there is room again

  // Held while a list is built and published, so that lists go out in the order of the changes.
  std::mutex publishMu_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, Service> services_;
  std::vector<std::string> serviceOrder_;
  std::vector<std::string> clientNames_;
  bool registrationDone_ = false;
  std::uint64_t announcedTicket_ = 0;  // services handed to the name server so far
  std::uint64_t knownTicket_ = 0;      // of those, known to the name server (or to no name server)
  std::condition_variable knownCv_;
  std::string registrationError_;
  std::condition_variable registrationCv_;

  // Constant after construction.
  std::shared_ptr<InfoService> serviceList_;
  std::shared_ptr<InfoService> clientList_;
};

}  // namespace bex
