#include "ControlClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

int readPort(const std::string& portFile) {
  std::ifstream in(portFile);
  int port = 0;
  return (in >> port) && port > 0 && port < 65536 ? port : 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one quoted text starting at text[at] == '"'; leaves `at` after its closing quote.
std::string readQuoted(const std::string& text, size_t& at) {
  if (at >= text.size() || text[at] != '"') throw ControlClient::Error("not a quoted text: " + text);
  std::string out;
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++at >= text.size()) break;
    switch (text[at]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case 'x': {
        const int high = at + 2 < text.size() ? hexDigit(text[at + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[at + 2]) : -1;
        if (low < 0) throw ControlClient::Error("bad \\x escape in " + text);
        out += static_cast<char>(high * 16 + low);
        at += 2;
        break;
      }
      default: out += text[at];
    }
  }
  throw ControlClient::Error("unterminated text: " + text);
}
}  // namespace

ControlClient::ControlClient(const std::string& portFile, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int port = 0;
  while ((port = readPort(portFile)) == 0) {
    if (Clock::now() > deadline) throw Error("no control port number in " + portFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the manager writes the file once, at start
  }
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw Error("cannot connect to the control port 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno));
}

ControlClient::~ControlClient() {
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> ControlClient::request(const std::string& line) {
  const std::string out = line + "\n";
  for (size_t sent = 0; sent < out.size();) {
    const ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw Error("the manager closed the control connection");
    sent += static_cast<size_t>(n);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::vector<std::string> reply;
  for (;;) {
    reply.push_back(readLine(deadline));
    const std::string& last = reply.back();
    if (last.rfind("ERR", 0) == 0) throw Error(line + ": " + last);
    if (last.rfind("OK", 0) == 0) return reply;
  }
}

std::string ControlClient::get(const std::string& name) {
  const std::string ok = request("get " + name).back();
  return ok.size() > 3 ? ok.substr(3) : std::string();
}

void ControlClient::set(const std::string& name, const std::string& value) { request("set " + name + " " + value); }

std::string ControlClient::readLine(Clock::time_point deadline) {
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw Error("no reply from the control port within 5 s");
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[8192];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) throw Error("the manager closed the control connection");
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string ControlClient::unquote(const std::string& text) {
  size_t at = 0;
  std::string out = readQuoted(text, at);
  if (at != text.size()) throw Error("not one quoted text: " + text);
  return out;
}

std::vector<std::string> ControlClient::textList(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  auto skipBlanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  if (text.empty() || text[0] != '[') throw Error("not a list: " + text);
  ++at;
  skipBlanks();
  if (at < text.size() && text[at] == ']') return out;
  for (;;) {
    skipBlanks();
    out.push_back(readQuoted(text, at));
    skipBlanks();
    if (at < text.size() && text[at] == ',') {
      ++at;
      continue;
    }
    if (at + 1 == text.size() && text[at] == ']') return out;
    throw Error("not a list of texts: " + text);
  }
}
