/*
 * Runs the server on its io thread: it accepts clients, acts on each decoded frame, and keeps a
 * name-server link that registers every service and later announces additions. Adds from other
 * threads are ordered by tickets. addService takes the next ticket, posts announce, then waits on
 * knownCv_ until knownTicket_ reaches it. announce either sends AddServices and queues the ticket
 * in announcing_ until its acknowledgement, or completes it at once while unregistered. stop posts
 * a task that closes each client after its queued writes and then joins the thread.
 */
#include "bexServer.h"

#include <cstdio>
#include <stdexcept>

#include "bexNameServerLink.h"
#include "bexNet.h"

namespace bex {
namespace {

// The link's first pause between attempts; the link doubles it up to its own maximum.
constexpr auto kFirstBackoff = std::chrono::milliseconds(250);
constexpr auto kStopDrainLimit = std::chrono::milliseconds(1000);

}  // namespace

struct Server::Io {
  // The handlers hold the server by reference; `stopping` reports stopped_, so a connect result
  // that arrives during stop is dropped.
  explicit Io(Server& server)
      : work(asio::make_work_guard(context)),
        acceptor(context),
        nameServer(context, server.options_.nameServer, "server " + server.options_.name + " name server link",
                   kFirstBackoff,
                   {[&server] { return server.stopped_.load(); },
                    [&server](const std::shared_ptr<Connection>& conn) { server.onNameServerUp(conn); },
                    [&server](std::string_view body) { return server.onNameServerFrame(body); },
                    [&server](const std::string& why) { server.onNameServerFailed(why); },
                    [&server] { server.onNameServerClosed(); }}),
        stopTimer(context) {}
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  asio::ip::tcp::acceptor acceptor;
  NameServerLink nameServer;
  asio::steady_timer stopTimer;
};

// options_ is declared before io_, so Io already sees the moved options. The lists are added
// before start, so nothing is announced. While SERVICE_LIST is added serviceList_ is still null;
// the CLIENT_LIST add then publishes both entries.
Server::Server(ServerOptions options) : options_(std::move(options)), io_(std::make_unique<Io>(*this)) {
  if (std::string why = whyNotServerName(options_.name); !why.empty()) {
    throw std::invalid_argument("bex: '" + options_.name + "' is not a valid server name: " + why);
  }
  if (std::string why = whyNotNodeName(options_.node); !why.empty()) {
    throw std::invalid_argument("bex: '" + options_.node + "' is not a valid node name: " + why);
  }
  serviceList_ = addInfoService("SERVICE_LIST", "C");
  clientList_ = addInfoService("CLIENT_LIST", "C");
  publishClientList();
}

Server::~Server() { stop(); }

// Adds "<server>/" unless the name already begins with it; for server "S", "RATE" becomes "S/RATE"
// and "S/RATE" stays.
std::string Server::qualify(const std::string& name) const {
  std::string prefix = options_.name + "/";
  return name.rfind(prefix, 0) == 0 ? name : prefix + name;
}

std::shared_ptr<InfoService> Server::addInfoService(const std::string& name, const std::string& format) {
  Service s;
  s.entry = ServiceEntry{qualify(name), format, kTypeInfo, true};
  s.info = std::make_shared<InfoService>(s.entry.name, format);
  auto info = s.info;
  addService(std::move(s));
  return info;
}

void Server::addCommandService(const std::string& name, const std::string& format, CommandHandler handler) {
  if (!handler) throw std::invalid_argument("bex: command service without a handler");
  Service s;
  s.entry = ServiceEntry{qualify(name), format, kTypeCommand, true};
  s.command = std::move(handler);
  addService(std::move(s));
}

// Adds three entries: RpcOut, an unlisted info service holding per-client answers; RpcIn, an
// unlisted command whose handler's return goes to the calling connection through RpcOut; and the
// listed entry with both formats joined by ','. That last entry has neither info nor command.
void Server::addRpcService(const std::string& name, const std::string& formatIn,
                           const std::string& formatOut, RpcHandler handler) {
  if (!handler) throw std::invalid_argument("bex: RPC service without a handler");
  std::string full = qualify(name);
  Service out;
  out.entry = ServiceEntry{full + "/RpcOut", formatOut, kTypeInfo, false};
  out.info = std::make_shared<InfoService>(out.entry.name, formatOut);
  std::weak_ptr<InfoService> answers = out.info;
  Service in;
  in.entry = ServiceEntry{full + "/RpcIn", formatIn, kTypeCommand, false};
  in.command = [answers, handler = std::move(handler)](std::string_view bytes, const ClientRef& client) {
    std::string answer = handler(bytes, client);
    if (auto target = answers.lock()) target->updateFor(client.connectionId, answer);
  };
  Service listed;
  listed.entry = ServiceEntry{full, formatIn + "," + formatOut, kTypeRpc, true};
  addService(std::move(out));
  addService(std::move(in));
  addService(std::move(listed));
}

void Server::addService(Service service) {
  const ServiceEntry& e = service.entry;
  if (std::string why = whyNotServiceName(e.name); !why.empty()) {
    throw std::invalid_argument("bex: '" + e.name + "' is not a valid service name: " + why);
  }
  if (!isValidFormat(e.format)) {
    throw std::invalid_argument("bex: '" + e.format + "' is not a valid service format");
  }
  // Copied because `e` refers into `service`, which is moved into the map below.
  ServiceEntry entry = e;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (services_.count(e.name)) throw std::invalid_argument("bex: service '" + e.name + "' exists already");
    serviceOrder_.push_back(e.name);
    services_.emplace(e.name, std::move(service));
  }
  if (serviceList_) publishServiceList();
  // Before start nothing is announced, since the registration sends every service; after stop
  // nothing is announced either.
  if (!started_ || stopped_) return;
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Tickets count up, so a waiter is released once knownTicket_ reaches its own number,
    // whichever acknowledgement raised it.
    ticket = ++announcedTicket_;
  }
  asio::post(io_->context, [this, ticket, entry] { announce(ticket, entry); });
  // On the io thread, waiting would block the very loop that runs announce.
  if (std::this_thread::get_id() == ioThreadId_ || !options_.registerWithNameServer) return;
  std::unique_lock<std::mutex> lock(mu_);
  knownCv_.wait_for(lock, kAddWait, [&] { return knownTicket_ >= ticket || stopped_; });
}

void Server::announce(std::uint64_t ticket, const ServiceEntry& entry) {
  if (const auto& link = io_->nameServer.connection(); link && registered_) {
    link->send(encodeAddServices({entry}));
    announcing_.push_back(ticket);
  } else {
    // Not registered now: the next registration carries every service.
    completeAnnouncements(ticket);
  }
}

// max keeps knownTicket_ from going back: completing 3 after 5 leaves 5.
void Server::completeAnnouncements(std::uint64_t upTo) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    knownTicket_ = std::max(knownTicket_, upTo);
  }
  knownCv_.notify_all();
}

std::vector<ServiceEntry> Server::services() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ServiceEntry> out;
  out.reserve(serviceOrder_.size());
  for (const auto& n : serviceOrder_) out.push_back(services_.at(n).entry);
  return out;
}

std::vector<std::string> Server::clientNames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clientNames_;
}

// publishMu_ is taken before services() takes mu_, so lists built by concurrent adds go out in
// turn; RpcIn and RpcOut are unlisted and left out.
void Server::publishServiceList() {
  std::lock_guard<std::mutex> publishing(publishMu_);
  std::string text;
  for (const auto& s : services()) {
    if (!s.listed) continue;
    appendServiceListLine(text, s);
  }
  serviceList_->updateText(text);
}

// Reads clients_ without mu_: it runs on the io thread, or in the constructor before the thread
// exists. Only clients that sent hello appear, e.g. "a@n1|b@n2"; the copy in clientNames_ serves
// other threads.
void Server::publishClientList() {
  std::lock_guard<std::mutex> publishing(publishMu_);
  std::vector<std::string> names;
  for (const auto& [id, c] : clients_) {
    if (c.introduced) names.push_back(c.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += '|';
    text += names[i];
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    clientNames_ = names;
  }
  clientList_->updateText(text);
}

void Server::setExtraHandler(ExtraHandler handler, CloseHook onClose) {
  extraHandler_ = std::move(handler);
  extraClose_ = std::move(onClose);
}

void Server::post(std::function<void()> task) { asio::post(io_->context, std::move(task)); }

bool Server::start(std::string* error, std::chrono::milliseconds registerWait) {
  // A second call fails here without touching the acceptor.
  if (started_.exchange(true)) {
    if (error) *error = "already started";
    return false;
  }
  asio::error_code ec;
  // listenAddress must be a literal address; each step runs only after the previous one succeeded,
  // so ec holds the first error.
  auto address = asio::ip::make_address(options_.listenAddress, ec);
  if (!ec) {
    asio::ip::tcp::endpoint ep(address, options_.port);
    io_->acceptor.open(ep.protocol(), ec);
    if (!ec) io_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) io_->acceptor.bind(ep, ec);
    if (!ec) io_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    if (error) {
      *error = "cannot listen on " + options_.listenAddress + ":" + std::to_string(options_.port) +
               ": " + ec.message();
    }
    // Marks the server stopped, so stop() and later adds do nothing; no thread was started.
    stopped_ = true;
    return false;
  }
  // With port 0 the system picked the port; this real one goes into the registration.
  port_ = io_->acceptor.local_endpoint().port();
  accept();
  thread_ = std::thread([this] { io_->context.run(); });
  ioThreadId_ = thread_.get_id();
  if (!options_.registerWithNameServer) return true;

  asio::post(io_->context, [this] { io_->nameServer.connect(); });
  std::unique_lock<std::mutex> lock(mu_);
  // A failed first attempt also ends the wait, with an empty error, so start returns true while
  // the link keeps retrying; only a refusal carries a reason.
  registrationCv_.wait_for(lock, registerWait, [this] { return registrationDone_; });
  std::string refused = registrationError_;
  lock.unlock();
  if (!refused.empty()) {
    if (error) *error = refused;
    stop();
    return false;
  }
  return true;
}

// The posted task closes the acceptor and the link, then stops the loop at once or lets clients
// drain. Resetting the work guard lets run() return once the loop is idle or stopped, and join
// waits for that.
void Server::stop() {
  if (!started_ || stopped_.exchange(true)) return;
  asio::post(io_->context, [this] {
    asio::error_code ignored;
    io_->acceptor.close(ignored);
    io_->nameServer.close();
    if (clients_.empty()) {
      io_->context.stop();
      return;
    }
    // What is queued for a client (the answer to a last command) still goes out; the last close
    // stops the loop, or the time limit does.
    io_->stopTimer.expires_after(kStopDrainLimit);
    io_->stopTimer.async_wait([this](const asio::error_code& ec) {
      if (!ec) io_->context.stop();
    });
    for (auto& [id, c] : clients_) {
      std::weak_ptr<Connection> weak = c.conn;
      // Each client closes once its queued writes are out; onClose stops the loop after the last
      // one, otherwise the timer stops it.
      c.conn->whenDrained([weak] {
        if (auto conn = weak.lock()) conn->close();
      });
    }
  });
  io_->work.reset();
  if (thread_.joinable()) thread_.join();
  // Waking knownCv_ releases adders still waiting, whose predicate now sees stopped_.
  registered_ = false;
  knownCv_.notify_all();
}

void Server::accept() {
  // Re-arms itself after every result except an abort or a stopped server, so one accept is
  // pending at a time.
  io_->acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted || stopped_) return;
    // With maxConnections 2 and two clients, a third socket is closed at once; the message prints
    // once per run of refusals.
    if (!ec && options_.maxConnections > 0 && clients_.size() >= options_.maxConnections) {
      if (!refusingConnections_) {
        std::fprintf(stderr, "bex: server %s: %zu connections, the most it takes; refusing more\n",
                     options_.name.c_str(), clients_.size());
      }
      refusingConnections_ = true;
      asio::error_code ignored;
      socket.close(ignored);
    } else if (!ec) {
      refusingConnections_ = false;
      auto conn = connectionOver(std::move(socket), "server " + options_.name + " client");
      conn->setPartialFrameLimit(options_.partialFrameLimit);
      // Made on first use and shared by every connection of this server, so their half frames are
      // summed.
      if (options_.partialFrameBytes > 0) {
        if (!partialBudget_) partialBudget_ = std::make_shared<PartialFrameBudget>(options_.partialFrameBytes);
        conn->setPartialFrameBudget(partialBudget_);
      }
      Client c;
      c.conn = conn;
      c.name = conn->peer();
      clients_.emplace(conn->id(), std::move(c));
      conn->start([this](const std::shared_ptr<Connection>& cn, std::string_view body) { return onFrame(cn, body); },
                  [this](const std::shared_ptr<Connection>& cn) { onClose(cn); });
    } else {
      std::fprintf(stderr, "bex: server %s: accept failed: %s\n", options_.name.c_str(), ec.message().c_str());
    }
    accept();
  });
}

// Returning false drops the connection: an undecodable frame, an unknown client, a refused hello,
// or a message that extraHandler_ rejects or that has no extra handler.
bool Server::onFrame(const std::shared_ptr<Connection>& conn, std::string_view body) {
  auto msg = decodeMessage(body);
  if (!msg) return false;
  auto clientIt = clients_.find(conn->id());
  if (clientIt == clients_.end()) return false;
  Client& client = clientIt->second;
  switch (msg->type) {
    case MsgType::Hello:
      // The client list shows "client@node" entries separated by '|'.
      if (std::string why = whyNotNodeName(msg->name) + whyNotNodeName(msg->text); !why.empty()) {
        std::fprintf(stderr, "bex: server %s: hello from %s refused: %s\n", options_.name.c_str(),
                     conn->peer().c_str(), why.c_str());
        return false;
      }
      client.name = msg->name + "@" + msg->text;
      client.introduced = true;
      publishClientList();
      return true;
    case MsgType::Subscribe: {
      std::shared_ptr<InfoService> info;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = services_.find(msg->name);
        if (it != services_.end()) info = it->second.info;
      }
      if (!info) {
        conn->send(encodeNoService(msg->requestId));
        return true;
      }
      info->subscribe(conn, msg->requestId, msg->kind);
      // One-shot subscriptions are not recorded, so a later Release finds nothing for them.
      if (msg->kind != kKindOnce) client.subscriptions.emplace_back(msg->name, msg->requestId);
      return true;
    }
    case MsgType::Release: {
      // Only the first subscription with this request id is released; an unknown id is ignored and
      // the connection kept.
      auto& subs = client.subscriptions;
      for (auto it = subs.begin(); it != subs.end(); ++it) {
        if (it->second != msg->requestId) continue;
        std::shared_ptr<InfoService> info;
        {
          std::lock_guard<std::mutex> lock(mu_);
          auto s = services_.find(it->first);
          if (s != services_.end()) info = s->second.info;
        }
        if (info) info->release(conn->id(), msg->requestId);
        subs.erase(it);
        break;
      }
      return true;
    }
    case MsgType::Command: {
      CommandHandler handler;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = services_.find(msg->name);
        if (it != services_.end()) handler = it->second.command;
      }
      bool handled = false;
      if (handler) {
        try {
          handler(msg->payload, ClientRef{conn->id(), client.name});
          handled = true;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "bex: server %s: command %s failed: %s\n", options_.name.c_str(),
                       msg->name.c_str(), e.what());
        }
      }
      // A name with no command (unknown, info or bare RPC entry), or a handler that threw, is
      // acknowledged with false.
      conn->send(encodeCommandAck(msg->requestId, handled));
      return true;
    }
    default:
      return extraHandler_ ? extraHandler_(conn, *msg) : false;
  }
}

// Subscriptions are dropped in every info service, collected under mu_ and released outside it.
// During stop, the last close stops the loop and no list is published.
void Server::onClose(const std::shared_ptr<Connection>& conn) {
  auto it = clients_.find(conn->id());
  if (it == clients_.end()) return;
  std::vector<std::shared_ptr<InfoService>> infos;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [name, s] : services_) {
      if (s.info) infos.push_back(s.info);
    }
  }
  for (auto& info : infos) info->dropConnection(conn->id());
  bool introduced = it->second.introduced;
  clients_.erase(it);
  if (extraClose_) extraClose_(conn);
  if (stopped_) {
    if (clients_.empty()) io_->context.stop();
    return;
  }
  if (introduced) publishClientList();
}

void Server::onNameServerUp(const std::shared_ptr<Connection>& conn) {
  // The registration carries every service, so adds made while unregistered are not lost.
  conn->send(encodeRegister(options_.name, options_.node, port_, services()));
}

void Server::onNameServerFailed(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Prints only until the first registration outcome; the setRegistered call below ends start's
    // wait with no error.
    if (!registrationDone_) {
      std::fprintf(stderr, "bex: server %s: name server %s not reachable (%s), retrying\n",
                   options_.name.c_str(), options_.nameServer.text().c_str(), why.c_str());
    }
  }
  setRegistered(false, "");
  io_->nameServer.connectLater();
}

void Server::onNameServerClosed() {
  registered_ = false;
  // Outstanding AddServices lose their acknowledgement: their waiters are released up to the last
  // ticket, and the next registration resends every service.
  if (!announcing_.empty()) completeAnnouncements(announcing_.back());
  announcing_.clear();
  if (!stopped_) io_->nameServer.connectLater();
}

bool Server::onNameServerFrame(std::string_view body) {
  // Before registration a RegisterAck answers Register; after it, each one answers the oldest
  // AddServices. Any other message or a failed add returns false, which drops the link, and
  // onNameServerClosed reconnects later.
  auto msg = decodeMessage(body);
  if (!msg || msg->type != MsgType::RegisterAck) return false;
  if (registered_) {  // acknowledges one AddServices
    if (msg->flag != 1 || announcing_.empty()) return false;
    completeAnnouncements(announcing_.front());
    announcing_.pop_front();
    return true;
  }
  if (msg->flag == 1) {
    registered_ = true;
    // A successful registration restarts the pause at kFirstBackoff.
    io_->nameServer.resetBackoff();
    setRegistered(true, "");
  } else {
    std::fprintf(stderr, "bex: server %s: name server refused the registration: %s\n",
                 options_.name.c_str(), msg->text.c_str());
    setRegistered(false, msg->text.empty() ? std::string("refused") : msg->text);
    if (const auto& link = io_->nameServer.connection()) link->close();
  }
  return true;
}

void Server::setRegistered(bool accepted, const std::string& reason) {
  // Only the first outcome counts; later ones leave registrationError_ unchanged.
  std::lock_guard<std::mutex> lock(mu_);
  if (registrationDone_) return;
  registrationDone_ = true;
  if (!accepted) registrationError_ = reason;
  registrationCv_.notify_all();
}

}  // namespace bex
