/*
 * A test client that connects over TCP to a port on the loopback address and exchanges
 * newline-terminated text. The constructor connects once and records whether it worked. send
 * writes a whole string, and line buffers partial reads in buf_ and hands back one line at a time
 * before a deadline. request combines the two and collects reply lines until one starts with OK,
 * ERR or '<'. The strings that report a timeout, a closed connection or a failed send all begin
 * with '<', which is what lets request stop on them.
 */
#pragma once
// A test client of the control port: sends lines, reads lines with a deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class LineClient {
 public:
  explicit LineClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A failed connect is not thrown; callers check connected() before relying on the socket.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~LineClient() { close(fd_); }
  bool connected() const { return connected_; }

  bool send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE in
      // the test process; the loop resumes after partial sends.
      ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The next line, or "<timeout>" / "<closed>".
  std::string line(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Lines already buffered are served before any read, so one read holding three lines
      // satisfies three calls.
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      // The remaining time is recomputed each round so all polls together stay within one
      // deadline, e.g. with a 5000 ms wait, a partial line arriving after 1200 ms leaves about
      // 3800 ms for the next poll.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return "<timeout>";
      pollfd p = {fd_, POLLIN, 0};
      // A poll that times out or fails loops back, where left <= 0 then yields "<timeout>".
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return "<closed>";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends one request and returns its reply lines, up to and including the OK/ERR line.
  std::vector<std::string> request(const std::string& req) {
    std::vector<std::string> lines;
    if (!send(req + "\n")) return {"<send failed>"};
    for (;;) {
      std::string l = line();
      lines.push_back(l);
      // Stopping on a leading '<' keeps a timeout or close from looping forever.
      if (l.rfind("OK", 0) == 0 || l.rfind("ERR", 0) == 0 || l[0] == '<') return lines;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};
