/*
 * Runs the client engine: each public call records its work and posts the network side to one io
 * thread, which asks the name server where a service lives, connects to that server and subscribes
 * or sends a command there. A request passes through State values: Resolving or Watching while the
 * name server is asked, Attached on a server link, Waiting during a retry timer, Done at the end.
 * Losing the name server, a link or a service, or an answer timer running out, all reach noLink,
 * which hands the caller the fill.
 */
#include "bexClientCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "bexNameServerLink.h"
#include "bexNet.h"

namespace bex {
namespace {

constexpr auto kConnectTimeout = std::chrono::milliseconds(2000);
// Subscription retries wait 100 ms at first and double after each one up to 2 s: 100, 200, 400,
// 800, 1600, 2000, 2000 ms.
constexpr auto kFirstBackoff = std::chrono::milliseconds(100);
constexpr auto kMaxBackoff = std::chrono::milliseconds(2000);

std::chrono::milliseconds grow(std::chrono::milliseconds b) {
  return std::min(b * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kMaxBackoff));
}

}  // namespace

// Held by shared_ptr in requests_ and in io-thread handlers, so a timer callback or a posted
// cleanUp can still use it after release has erased it from the table.
struct ClientCore::Request {
  // Constant after creation.
  std::uint32_t id = 0;
  std::string service;
  std::int32_t kind = 0;
  bic_info_callback callback = nullptr;
  std::intptr_t tag = 0;
  std::string fill;
  char* buffer = nullptr;
  int bufferSize = 0;
  std::chrono::seconds answerWait{0};
  // Guarded by deliveryMu_.
  bool released = false;
  // Io thread only.
  State state = State::Resolving;
  Endpoint link;
  // Set once the fill has been delivered in the current outage; a data frame clears it.
  bool noLinkShown = false;
  std::chrono::milliseconds backoff{100};
  std::unique_ptr<asio::steady_timer> retry;
  // Runs while an answer is awaited: from the start and from every new attempt until the first
  // contents (or a definite "not there") arrive.
  std::unique_ptr<asio::steady_timer> answerTimer;
};

struct ClientCore::Io {
  // The work guard keeps context.run() from returning while nothing is queued; the destructor
  // resets it so the thread can end.
  explicit Io(ClientCore& core)
      : work(asio::make_work_guard(context)),
        nameServer(context, core.options_.nameServer, "client name server link", kFirstBackoff,
                   {[&core] { return core.stopping_; },
                    [&core](const std::shared_ptr<Connection>& conn) { core.onResolverUp(conn); },
                    [&core](std::string_view body) { return core.onResolverFrame(body); },
                    [&core](const std::string&) { core.onResolverLost(); },
                    [&core] {
                      if (!core.stopping_) core.onResolverLost();
                    }}) {}
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  NameServerLink nameServer;
};

// The io thread starts only after both names pass, so a throw leaves no thread running.
ClientCore::ClientCore(ClientOptions options) : options_(std::move(options)), io_(std::make_unique<Io>(*this)) {
  // Servers refuse a hello whose names would break their client lists.
  for (const std::string* name : {&options_.name, &options_.node}) {
    if (std::string why = whyNotNodeName(*name); !why.empty()) {
      throw std::invalid_argument("bex: '" + *name + "' cannot name a client: " + why);
    }
  }
  thread_ = std::thread([this] { io_->context.run(); });
  ioThreadId_ = thread_.get_id();
}

ClientCore::~ClientCore() {
  // Shutdown runs on the io thread, which owns links_, the timers and stopping_.
  asio::post(io_->context, [this] {
    stopping_ = true;
    for (auto& [ep, link] : links_) {
      if (link.conn) link.conn->close();
    }
    io_->nameServer.close();
    std::vector<std::shared_ptr<Request>> all;
    {
      std::lock_guard<std::mutex> lock(requestsMu_);
      for (auto& [id, r] : requests_) all.push_back(r);
    }
    for (auto& r : all) {
      if (r->retry) r->retry->cancel();
      stopAwaiting(r);
    }
    // Stop is posted, not called, so handlers already queued by the closes and cancels above can
    // run before it.
    asio::post(io_->context, [this] { io_->context.stop(); });
  });
  io_->work.reset();
  if (thread_.joinable()) thread_.join();
  // With the io thread joined, each command still open gets 0, so a sendCommand waiting on another
  // thread returns then instead of after kCommandWait.
  for (auto& [ep, link] : links_) {
    for (auto& [id, op] : link.commands) completeCommand(op, 0);
  }
  for (auto& [id, op] : resolvingCommands_) completeCommand(op, 0);
  links_.clear();
  std::lock_guard<std::mutex> lock(requestsMu_);
  requests_.clear();
}

ClientCore& ClientCore::instance() {
  static ClientCore core;
  return core;
}

// Requests and commands share one counter, so an id is unique across all their tables. 0 is
// skipped, as it means failure to requestInfo's caller and no delivery in delivering_: after
// 0xfffffffe, both 0xffffffff and 0 are passed over and 1 is returned.
std::uint32_t ClientCore::nextId() {
  for (;;) {
    std::uint32_t id = ++idCounter_;
    if (id != 0 && id != 0xffffffffu) return id;
  }
}

std::shared_ptr<ClientCore::Request> ClientCore::findRequest(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(requestsMu_);
  auto it = requests_.find(id);
  return it == requests_.end() ? nullptr : it->second;
}

void ClientCore::forgetRequest(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(requestsMu_);
  requests_.erase(id);
}

// Services under kNameServerName and a slash are served by the name server itself and are not
// resolved.
bool ClientCore::isNameServerService(const std::string& service) const {
  std::string prefix = std::string(kNameServerName) + "/";
  return service.rfind(prefix, 0) == 0;
}

std::uint32_t ClientCore::requestInfo(const char* service, int kind, int timeout, void* buffer,
                                      int bufferSize, bic_info_callback callback, std::intptr_t tag,
                                      const void* fill, int fillSize) {
  if (!service || !callback || !isKnownKind(kind)) return 0;
  // Reads at most kMaxName+1 bytes, so a longer or unterminated name is cut there before
  // isValidName sees it.
  std::string name(service, strnlen(service, kMaxName + 1));
  if (!isValidName(name)) return 0;
  auto r = std::make_shared<Request>();
  r->id = nextId();
  r->service = std::move(name);
  r->kind = kind;
  r->callback = callback;
  r->tag = tag;
  r->answerWait = timeout > 0 ? std::chrono::seconds(timeout) : kDefaultAnswerWait;
  // The fill is copied now and need not outlive this call; the buffer is kept as a pointer and
  // written at each delivery until release.
  if (fill && fillSize > 0) r->fill.assign(static_cast<const char*>(fill), static_cast<std::size_t>(fillSize));
  if (buffer && bufferSize > 0) {
    r->buffer = static_cast<char*>(buffer);
    r->bufferSize = bufferSize;
  }
  {
    // Entered before the post, so a release that comes before startRequest removes it and
    // startRequest then drops it.
    std::lock_guard<std::mutex> lock(requestsMu_);
    requests_[r->id] = r;
  }
  asio::post(io_->context, [this, r] { startRequest(r); });
  return r->id;
}

void ClientCore::release(std::uint32_t id) {
  std::shared_ptr<Request> r;
  {
    std::lock_guard<std::mutex> lock(requestsMu_);
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    r = it->second;
    requests_.erase(it);
  }
  {
    // Setting released under deliveryMu_ splits the cases: a delivery not yet begun sees the flag
    // and skips, while one already running has delivering_ equal to id and is waited for. On the
    // io thread there is no wait, since the running delivery is the caller itself.
    std::unique_lock<std::mutex> lock(deliveryMu_);
    r->released = true;
    if (!isIoThread() &&
        !deliveryCv_.wait_for(lock, kReleaseWait, [&] { return delivering_ != id; })) {
      std::fprintf(stderr, "bex: release of request %u: its delivery has not returned after %lld s\n", id,
                   static_cast<long long>(kReleaseWait.count()));
    }
  }
  asio::post(io_->context, [this, r] { cleanUp(r); });
}

int ClientCore::sendCommand(const char* service, const void* data, int size) {
  if (!service || size < 0 || (size > 0 && !data)) return 0;
  if (static_cast<std::uint32_t>(size) > kMaxFrameBody - 2 * kMaxName) return 0;
  std::string name(service, strnlen(service, kMaxName + 1));
  if (!isValidName(name)) return 0;
  auto op = std::make_shared<CommandOp>();
  op->id = nextId();
  op->service = std::move(name);
  if (size > 0) op->bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
  asio::post(io_->context, [this, op] { startCommand(op); });
  // On the io thread the command cannot run until this returns, so the caller gets 1 with the
  // command only queued.
  if (isIoThread()) return 1;
  std::unique_lock<std::mutex> lock(op->mu);
  // The predicate covers a completion before the wait starts; on time-out the caller gets 0 while
  // op may still complete later.
  if (!op->cv.wait_for(lock, kCommandWait, [&] { return op->done; })) return 0;
  return op->result;
}

// ---- io thread ---------------------------------------------------------------------------------

void ClientCore::startRequest(const std::shared_ptr<Request>& r) {
  if (!findRequest(r->id)) return;  // released before it started
  awaitAnswer(r);
  if (isNameServerService(r->service)) {
    attach(r, options_.nameServer);
  } else {
    resolve(r);
  }
}

void ClientCore::resolve(const std::shared_ptr<Request>& r) {
  r->state = State::Resolving;
  // With the name server link down, onResolverUp sends this later because the state is Resolving.
  sendResolve(r->id, r->kind != kKindOnce, r->service);
}

void ClientCore::attach(const std::shared_ptr<Request>& r, const Endpoint& where) {
  r->state = State::Attached;
  r->link = where;
  Link& link = linkTo(where);
  link.requests.insert(r->id);
  sendOnLink(link, encodeSubscribe(r->id, r->kind, r->service));
}

void ClientCore::deliver(const std::shared_ptr<Request>& r, std::string_view bytes) {
  {
    std::lock_guard<std::mutex> lock(deliveryMu_);
    // Checked and set under the lock release uses, so release cannot miss a delivery about to
    // start.
    if (r->released || stopping_) return;
    delivering_ = r->id;
  }
  char* data;
  int size;
  // Cut to bufferSize: 100 bytes into a 64-byte buffer deliver 64 bytes with size 64.
  if (r->buffer) {
    std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(r->bufferSize));
    std::memcpy(r->buffer, bytes.data(), n);
    data = r->buffer;
    size = static_cast<int>(n);
  } else {
    // Otherwise one io-thread buffer is reused, valid until the next delivery of any request.
    deliveryBuffer_.assign(bytes.data(), bytes.size());
    data = deliveryBuffer_.data();
    size = static_cast<int>(bytes.size());
  }
  // The callback gets addresses of local copies, so changes it makes to tag or size do not reach
  // the request.
  std::intptr_t tag = r->tag;
  try {
    r->callback(&tag, data, &size);
  } catch (...) {
    std::fprintf(stderr, "bex: the delivery callback of request %u threw; ignored\n", r->id);
  }
  {
    std::lock_guard<std::mutex> lock(deliveryMu_);
    delivering_ = 0;
  }
  deliveryCv_.notify_all();
}

void ClientCore::noLink(const std::shared_ptr<Request>& r) {
  stopAwaiting(r);
  // A single read gets the fill each time; a subscription gets it once per outage.
  if (r->kind == kKindOnce || !r->noLinkShown) {
    r->noLinkShown = true;
    deliver(r, r->fill);
  }
}

void ClientCore::finish(const std::shared_ptr<Request>& r) {
  if (r->state == State::Attached) {
    auto it = links_.find(r->link);
    if (it != links_.end()) it->second.requests.erase(r->id);
  }
  r->state = State::Done;
  if (r->retry) r->retry->cancel();
  stopAwaiting(r);
  forgetRequest(r->id);
}

void ClientCore::retryLater(const std::shared_ptr<Request>& r) {
  if (r->state == State::Attached) {
    auto it = links_.find(r->link);
    if (it != links_.end()) it->second.requests.erase(r->id);
  }
  r->state = State::Waiting;
  if (!r->retry) r->retry = std::make_unique<asio::steady_timer>(io_->context);
  // Waits the current backoff, then doubles it for the next failure.
  r->retry->expires_after(r->backoff);
  r->backoff = grow(r->backoff);
  r->retry->async_wait([this, r](const asio::error_code& ec) {
    // A cancel can come after the handler is already queued; the state check catches a request
    // that attachWaiting or cleanUp has since moved on.
    if (ec || stopping_ || r->state != State::Waiting) return;
    startRequest(r);
  });
}

void ClientCore::awaitAnswer(const std::shared_ptr<Request>& r) {
  // Reused: expires_after cancels the earlier wait, whose handler then gets an error and does
  // nothing.
  if (!r->answerTimer) r->answerTimer = std::make_unique<asio::steady_timer>(io_->context);
  r->answerTimer->expires_after(r->answerWait);
  r->answerTimer->async_wait([this, r](const asio::error_code& ec) {
    if (!ec && !stopping_) onAnswerTimeOut(r);
  });
}

void ClientCore::stopAwaiting(const std::shared_ptr<Request>& r) {
  if (r->answerTimer) r->answerTimer->cancel();
}

// Nobody answered in time (a hung or stopped server or name server): the caller learns it through the
// fill. A single read ends here; a subscription goes on waiting and delivers whatever comes later.
void ClientCore::onAnswerTimeOut(const std::shared_ptr<Request>& r) {
  // Only a request still asking counts; Waiting and Watching ones already got the fill from the
  // path that set those states.
  const bool awaiting = r->state == State::Resolving || r->state == State::Attached;
  // A changes-only subscription, once with its server, is answered only by a change.
  if (!awaiting || !findRequest(r->id) || (r->state == State::Attached && r->kind == kKindChangesOnly)) return;
  noLink(r);
  if (r->kind != kKindOnce) return;
  // A single read also tells the other side to stop: a release on its link, or a resolve cancel to
  // the name server.
  if (r->state == State::Attached) {
    auto it = links_.find(r->link);
    if (it != links_.end()) sendOnLink(it->second, encodeRelease(r->id));
  } else if (Connection* resolver = this->resolver()) {
    resolver->send(encodeResolveCancel(r->id));
  }
  finish(r);
}

void ClientCore::attachWaiting(const std::string& server, const Endpoint& where) {
  // For server srv this matches srv/temp but not srv2/temp; only Waiting requests are moved.
  const std::string prefix = server + "/";
  std::vector<std::shared_ptr<Request>> waiting;
  {
    std::lock_guard<std::mutex> lock(requestsMu_);
    for (auto& [id, r] : requests_) waiting.push_back(r);
  }
  for (auto& r : waiting) {
    if (r->state != State::Waiting || r->service.rfind(prefix, 0) != 0) continue;
    if (r->retry) r->retry->cancel();
    awaitAnswer(r);
    attach(r, where);
  }
}

// release has already removed the request from requests_; only its network side is undone here.
// Waiting and Done have nothing to cancel.
void ClientCore::cleanUp(const std::shared_ptr<Request>& r) {
  switch (r->state) {
    case State::Attached: {
      auto it = links_.find(r->link);
      if (it != links_.end()) {
        it->second.requests.erase(r->id);
        sendOnLink(it->second, encodeRelease(r->id));
      }
      break;
    }
    case State::Resolving:
    case State::Watching:
      if (Connection* resolver = this->resolver()) resolver->send(encodeResolveCancel(r->id));
      break;
    default:
      break;
  }
  if (r->retry) r->retry->cancel();
  stopAwaiting(r);
  r->state = State::Done;
}

ClientCore::Link& ClientCore::linkTo(const Endpoint& where) {
  auto found = links_.find(where);
  if (found != links_.end()) return found->second;
  Link& link = links_[where];
  link.endpoint = where;
  asyncConnect(io_->context, where.host, where.port, kConnectTimeout,
               [this, where](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    auto it = links_.find(where);
    // By the time the connect completes, the link may be lost and erased, already connected, or
    // the client shutting down.
    if (it == links_.end() || it->second.conn || stopping_) return;
    if (ec) {
      onLinkLost(where);
      return;
    }
    auto conn = connectionOver(std::move(socket), "client link to " + where.text());
    Link& l = it->second;
    l.conn = conn;
    l.connecting = false;
    conn->start([this, where](const std::shared_ptr<Connection>&, std::string_view body) {
                  return onLinkFrame(where, body);
                },
                [this, where](const std::shared_ptr<Connection>& cn) {
                  auto i = links_.find(where);
                  // Only the loss of the link's current connection counts, not that of a stale
                  // one.
                  if (i != links_.end() && i->second.conn == cn && !stopping_) onLinkLost(where);
                });
    conn->send(encodeHello(options_.name, options_.node));
    for (auto& frame : l.pending) conn->send(std::move(frame));
    l.pending.clear();
  });
  return link;
}

void ClientCore::sendOnLink(Link& link, std::string frame) {
  if (link.conn) {
    link.conn->send(std::move(frame));
  } else {
    link.pending.push_back(std::move(frame));
  }
}

void ClientCore::onLinkLost(const Endpoint& where) {
  auto it = links_.find(where);
  if (it == links_.end()) return;
  // Moved out and erased before any delivery runs, so a later attach to this endpoint opens a
  // fresh connection.
  Link lost = std::move(it->second);
  links_.erase(it);
  if (lost.conn) lost.conn->close();
  for (auto& [id, op] : lost.commands) completeCommand(op, 0);
  for (std::uint32_t id : lost.requests) {
    auto r = findRequest(id);
    // The request may since have been finished, released or moved to another link.
    if (!r || r->state != State::Attached || r->link != where) continue;
    r->state = State::Waiting;  // no longer on any link
    noLink(r);
    if (r->kind == kKindOnce) {
      finish(r);
    } else {
      retryLater(r);
    }
  }
}

bool ClientCore::onLinkFrame(const Endpoint& where, std::string_view body) {
  auto msg = decodeMessage(body);
  // False for an undecodable body or a type a server does not send; frames for unknown or moved
  // requests are dropped with true.
  if (!msg) return false;
  auto linkIt = links_.find(where);
  if (linkIt == links_.end()) return true;
  switch (msg->type) {
    case MsgType::Data: {
      auto r = findRequest(msg->requestId);
      if (!r || r->state != State::Attached || r->link != where) return true;
      // Data ends the outage: the fill may show again on the next loss, and retries restart at
      // kFirstBackoff.
      r->noLinkShown = false;
      r->backoff = kFirstBackoff;
      stopAwaiting(r);
      deliver(r, msg->payload);
      if (r->kind == kKindOnce) finish(r);
      return true;
    }
    case MsgType::NoService: {
      auto r = findRequest(msg->requestId);
      if (!r || r->state != State::Attached || r->link != where) return true;
      linkIt->second.requests.erase(r->id);
      r->state = State::Waiting;
      noLink(r);
      if (r->kind == kKindOnce) {
        finish(r);
      } else {
        retryLater(r);
      }
      return true;
    }
    case MsgType::CommandAck: {
      auto& commands = linkIt->second.commands;
      auto op = commands.find(msg->requestId);
      if (op == commands.end()) return true;
      completeCommand(op->second, msg->flag);
      commands.erase(op);
      return true;
    }
    default:
      return false;
  }
}

void ClientCore::startCommand(const std::shared_ptr<CommandOp>& op) {
  if (stopping_) {
    completeCommand(op, 0);
    return;
  }
  if (isNameServerService(op->service)) {
    // Name server commands skip resolving and go straight to its link.
    attachWaiting(kNameServerName, options_.nameServer);
    Link& link = linkTo(options_.nameServer);
    link.commands[op->id] = op;
    sendOnLink(link, encodeCommand(op->id, op->service, op->bytes));
    return;
  }
  resolvingCommands_[op->id] = op;
  sendResolve(op->id, false, op->service);
}

void ClientCore::completeCommand(const std::shared_ptr<CommandOp>& op, int result) {
  {
    std::lock_guard<std::mutex> lock(op->mu);
    // The first result wins; a later 0 after an ack, from a lost link or the destructor, is
    // ignored.
    if (op->done) return;
    op->done = true;
    op->result = result;
  }
  op->cv.notify_all();
}

Connection* ClientCore::resolver() const { return io_->nameServer.connection().get(); }

void ClientCore::sendResolve(std::uint32_t id, bool watch, const std::string& service) {
  if (Connection* resolver = this->resolver()) {
    resolver->send(encodeResolve(id, watch, service));
  } else {
    connectResolver();  // sends every outstanding resolve once connected
  }
}

void ClientCore::connectResolver() { io_->nameServer.connect(); }

void ClientCore::onResolverUp(const std::shared_ptr<Connection>& conn) {
  io_->nameServer.resetBackoff();
  std::vector<std::shared_ptr<Request>> waiting;
  {
    std::lock_guard<std::mutex> lock(requestsMu_);
    for (auto& [id, r] : requests_) waiting.push_back(r);
  }
  for (auto& r : waiting) {
    // Watching requests become Resolving again and are re-sent with their watch flag, as are the
    // commands still awaiting resolution.
    if (r->state == State::Resolving || r->state == State::Watching) {
      r->state = State::Resolving;
      conn->send(encodeResolve(r->id, r->kind != kKindOnce, r->service));
    }
  }
  for (auto& [id, op] : resolvingCommands_) conn->send(encodeResolve(id, false, op->service));
}

void ClientCore::onResolverLost() {
  for (auto& [id, op] : resolvingCommands_) completeCommand(op, 0);
  resolvingCommands_.clear();
  std::vector<std::shared_ptr<Request>> waiting;
  {
    std::lock_guard<std::mutex> lock(requestsMu_);
    for (auto& [id, r] : requests_) waiting.push_back(r);
  }
  bool anyWaiting = false;
  for (auto& r : waiting) {
    // A request mid-resolve gets its fill; a single read ends, a subscription goes Watching until
    // the link returns.
    if (r->state == State::Resolving) {
      noLink(r);
      if (r->kind == kKindOnce) {
        finish(r);
        continue;
      }
      r->state = State::Watching;
    }
    if (r->state == State::Watching) anyWaiting = true;
  }
  // Reconnects only when some subscription still needs the name server.
  if (anyWaiting) io_->nameServer.connectLater();
}

bool ClientCore::onResolverFrame(std::string_view body) {
  auto msg = decodeMessage(body);
  if (!msg || msg->type != MsgType::Resolved) return false;
  Endpoint where{msg->text, msg->port};
  // Ids are unique across commands and requests, so the command table can be checked first.
  auto cmd = resolvingCommands_.find(msg->requestId);
  if (cmd != resolvingCommands_.end()) {
    auto op = cmd->second;
    resolvingCommands_.erase(cmd);
    if (msg->flag == 1) {
      // The server is the service up to its first slash: srv/reset gives srv.
      attachWaiting(op->service.substr(0, op->service.find('/')), where);
      Link& link = linkTo(where);
      link.commands[op->id] = op;
      sendOnLink(link, encodeCommand(op->id, op->service, op->bytes));
    } else {
      completeCommand(op, 0);
    }
    return true;
  }
  auto r = findRequest(msg->requestId);
  if (!r || (r->state != State::Resolving && r->state != State::Watching)) return true;
  if (msg->flag == 1) {
    attach(r, where);
  } else {
    noLink(r);
    if (r->kind == kKindOnce) {
      finish(r);
    } else {
      // A later Resolved with flag 1 still attaches a Watching subscription.
      r->state = State::Watching;
    }
  }
  return true;
}

}  // namespace bex
