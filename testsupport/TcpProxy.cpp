/*
 * Relays loopback TCP connections to a target port on one background thread that polls the
 * listener, a wake pipe and both sockets of every relayed pair. The public calls only set atomic
 * flags and write a byte into the pipe, so that poll returns and the thread reads the flags.
 * pairs_ is touched by that thread, and by the destructor only after join. After cut(), the pairs
 * are closed on the next loop turn, and until restore() each accepted connection is closed at
 * once.
 */
#include "testsupport/TcpProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

TcpProxy::TcpProxy(int targetPort) : targetPort_(targetPort) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  // Binding port 0 lets the kernel pick a free port, which getsockname then reports into port_.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen for the test relay");
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

TcpProxy::~TcpProxy() {
  // stop_ is set before the wake byte so the thread, woken from poll, sees it at the top of its
  // loop; join comes before closeAll because pairs_ belongs to that thread.
  stop_ = true;
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  closeAll();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void TcpProxy::cut() {
  refusing_ = true;
  cutRequested_ = true;
  (void)!write(wake_[1], "x", 1);
}

void TcpProxy::restore() { refusing_ = false; }

void TcpProxy::closeAll() {
  for (const Pair& p : pairs_) {
    close(p.client);
    close(p.server);
  }
  pairs_.clear();
}

void TcpProxy::run() {
  char buffer[16384];
  while (!stop_) {
    // exchange reads and clears the request together, so several cut() calls before the thread
    // wakes close the pairs once.
    if (cutRequested_.exchange(false)) closeAll();
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (const Pair& p : pairs_) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    // The one-second timeout brings the loop back to stop_ and cutRequested_ even without a wake
    // byte; a timeout or poll error skips the rest of the turn.
    if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
    const size_t polledPairs = pairs_.size();  // a pair accepted below has no poll entry yet
    if (fds[1].revents) (void)!read(wake_[0], buffer, sizeof buffer);
    if (fds[0].revents & POLLIN) {
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0 && refusing_) {
        close(client);
      } else if (client >= 0) {
        int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target = loopback(targetPort_);
        if (connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
          close(server);
          close(client);
        } else {
          int one = 1;
          // TCP_NODELAY on both sides keeps small test messages from being held back by Nagle's
          // algorithm.
          setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          pairs_.push_back({client, server});
        }
      }
    }
    // Relays what is readable; a pair whose either side ends is closed whole.
    std::vector<Pair> kept;
    for (size_t i = 0; i < pairs_.size(); ++i) {
      const Pair& p = pairs_[i];
      bool alive = true;
      for (int side = 0; side < 2 && alive && i < polledPairs; ++side) {
        // Entries 0 and 1 are the listener and the pipe; pair i owns entry 2+2i for its client and
        // 3+2i for its server, e.g. pair 1's server is entry 5.
        const pollfd& f = fds[2 + 2 * i + side];
        if (!f.revents) continue;
        const int from = side == 0 ? p.client : p.server;
        const int to = side == 0 ? p.server : p.client;
        ssize_t n = read(from, buffer, sizeof buffer);
        // A read of 0, when the peer closed, or an error ends the pair.
        alive = n > 0;
        // Loops until the whole read has been written, since write may take only part of it; a
        // failed write ends the pair.
        for (ssize_t sent = 0; alive && sent < n;) {
          ssize_t w = write(to, buffer + sent, static_cast<size_t>(n - sent));
          alive = w > 0;
          sent += w;
        }
      }
      if (alive) {
        kept.push_back(p);
      } else {
        close(p.client);
        close(p.server);
      }
    }
    pairs_.swap(kept);
  }
}
