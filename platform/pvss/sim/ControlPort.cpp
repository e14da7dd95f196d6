#include "ControlPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "ControlProtocol.h"
#include "SimLines.h"

namespace pvsssim {

ControlPort::ControlPort() = default;

ControlPort::~ControlPort() { stop(); }

bool ControlPort::start(int port, const std::string& portFile, std::string& error) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) {
    error = std::string("socket: ") + strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(listenFd_, 16) < 0) {
    error = "127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (!portFile.empty()) {
    // Written whole under another name first, so a reader never sees half a number.
    std::string tmp = portFile + ".tmp";
    {
      std::ofstream f(tmp, std::ios::trunc);
      f << port_ << "\n";
    }
    if (rename(tmp.c_str(), portFile.c_str()) != 0)
      writeLine("pvss: cannot write the control port file " + portFile + ": " + strerror(errno));
  }
  writeLine("pvss: control port listening on 127.0.0.1:" + std::to_string(port_));
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void ControlPort::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  wake();
  thread_.join();
  for (auto& c : connections_) {
    c->session.reset();  // ends its watches before the connection goes
    close(c->fd);
  }
  connections_.clear();
  close(listenFd_);
  close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
}

void ControlPort::wake() {
  uint64_t one = 1;
  ssize_t r = write(wakeFd_, &one, sizeof one);
  (void)r;
}

void ControlPort::queueOut(Connection& c, const std::string& line) { queueOut(c, &line, 1); }

void ControlPort::queueOut(Connection& c, const std::string* lines, size_t count) {
  size_t size = 0;
  for (size_t i = 0; i < count; ++i) size += lines[i].size() + 1;
  // One lock for all lines of a reply, so that no watch line lands between them.
  std::lock_guard<std::mutex> lock(c.outMutex);
  if (c.overflow) return;
  if (c.out.size() + size > maxPending) {
    c.overflow = true;
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    c.out += lines[i];
    c.out += '\n';
  }
}

size_t ControlPort::unsent(Connection& c) {
  std::lock_guard<std::mutex> lock(c.outMutex);
  return c.out.size();
}

void ControlPort::accept() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (connections_.size() >= maxConnections) {
      static const char refusal[] = "ERR too many connections\n";
      ssize_t r = write(fd, refusal, sizeof refusal - 1);
      (void)r;
      close(fd);
      writeLine("pvss: control port: connection refused, " + std::to_string(connections_.size()) + " already open");
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    Connection* raw = c.get();
    c->session = std::make_unique<ControlSession>([this, raw](std::string line) {
      queueOut(*raw, line);
      wake();
    });
    connections_.push_back(std::move(c));
  }
}

bool ControlPort::readFrom(Connection& c) {
  char buf[readChunk];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n > 0) {
    c.in.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n == 0) {
    c.peerDone = true;  // its requests still get their replies
    return true;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool ControlPort::hasWholeLine(Connection& c) {
  if (c.in.find('\n', c.noNewlineBefore) != std::string::npos) return true;
  c.noNewlineBefore = c.in.size();
  return false;
}

void ControlPort::handleRequests(Connection& c) {
  size_t start = 0;
  std::vector<std::string> replies;
  for (int handled = 0; handled < requestsPerTurn && !c.closing; ++handled) {
    size_t nl = c.in.find('\n', std::max(start, c.noNewlineBefore));
    if (nl == std::string::npos) {
      c.noNewlineBefore = c.in.size();
      break;
    }
    std::string_view line(c.in.data() + start, nl - start);
    start = nl + 1;
    if (c.discarding) {
      c.discarding = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > maxLine) {
      queueOut(c, "ERR line too long (limit " + std::to_string(maxLine) + " bytes)");
      continue;
    }
    replies.clear();
    bool keep = c.session->handleLine(line, replies);
    queueOut(c, replies.data(), replies.size());
    if (!keep) c.closing = true;
  }
  c.in.erase(0, start);
  c.noNewlineBefore = c.noNewlineBefore > start ? c.noNewlineBefore - start : 0;
  if (c.in.size() > maxLine && !hasWholeLine(c) && !c.closing) {
    if (!c.discarding) queueOut(c, "ERR line too long (limit " + std::to_string(maxLine) + " bytes)");
    c.discarding = true;
    c.in.clear();
    c.noNewlineBefore = 0;
  }
  // A peer that has sent everything is closed once its requests are answered.
  if (c.peerDone && !hasWholeLine(c)) c.closing = true;
}

bool ControlPort::flush(Connection& c) {
  std::lock_guard<std::mutex> lock(c.outMutex);
  if (c.overflow) {
    writeLine("pvss: control port: a connection that does not read its output was closed");
    return false;
  }
  while (!c.out.empty()) {
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return !c.closing;
}

// Every turn serves each connection a bounded share: one read of at most readChunk bytes, at most
// requestsPerTurn requests, then the replies are sent as far as the socket takes them. A connection
// whose unsent output passes pauseReadingAt is neither read nor served until it has taken some.
void ControlPort::run() {
  std::vector<pollfd> fds;
  while (!stopping_) {
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    bool work = false;
    for (auto& c : connections_) {
      size_t pending = unsent(*c);
      short events = 0;
      // Read more only when the requests read so far are nearly served (or a long line is coming).
      bool backlog = c->in.size() >= readChunk && hasWholeLine(*c);
      if (!c->peerDone && !c->closing && pending < pauseReadingAt && !backlog) events |= POLLIN;
      if (pending > 0) events |= POLLOUT;
      // A complete request that this turn can serve is waiting: poll without blocking.
      work = work || (!c->closing && hasWholeLine(*c) && pending < pauseReadingAt);
      fds.push_back({c->fd, events, 0});
    }
    if (poll(fds.data(), fds.size(), work ? 0 : -1) < 0 && errno != EINTR) {
      writeLine(std::string("pvss: control port: poll: ") + strerror(errno));
      return;
    }
    if (fds[0].revents) {
      uint64_t drained;
      while (read(wakeFd_, &drained, sizeof drained) > 0) {
      }
    }
    if (stopping_) break;
    if (fds[1].revents & POLLIN) accept();
    // Connections accepted just now have no entry in fds; they are polled from the next round on.
    size_t polled = fds.size() - 2;
    for (size_t i = 0; i < connections_.size();) {
      Connection& c = *connections_[i];
      bool alive = true;
      short rev = i < polled ? fds[i + 2].revents : 0;
      if (rev & (POLLIN | POLLHUP | POLLERR)) alive = readFrom(c);
      if (alive && unsent(c) < pauseReadingAt) handleRequests(c);
      if (alive) alive = flush(c);
      if (!alive) {
        c.session.reset();
        close(c.fd);
        connections_.erase(connections_.begin() + static_cast<long>(i));
        if (i < polled) {
          fds.erase(fds.begin() + static_cast<long>(i + 2));
          --polled;
        }
        continue;
      }
      ++i;
    }
  }
}

}  // namespace pvsssim
