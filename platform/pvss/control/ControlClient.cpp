/*
 * Talks to the manager's control port over a loopback TCP socket. receive appends raw bytes to
 * buffer_, takeLine cuts whole lines off it, and line polls until one is whole or a deadline
 * passes. request sends a line and gathers reply lines up to an OK, ERR or '<' marker line, and
 * call turns the markers into Error. The static helpers decode the port's quoted texts and text
 * lists.
 */
#include "control/ControlClient.h"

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

// Zero stands for every failure: a missing file, no leading number, or a number outside 1..65535.
// The constructor keeps polling until it gets a usable port.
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
    // A backslash as the last byte leaves the loop, and the text is reported as unterminated.
    if (++at >= text.size()) break;
    switch (text[at]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case 'x': {
        // at + 2 < size guards both digit reads, and -1 from either digit fails. Example: \x1A
        // gives 1*16+10 = 26, and at moves onto the A so the loop's ++at steps past it.
        const int high = at + 2 < text.size() ? hexDigit(text[at + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[at + 2]) : -1;
        if (low < 0) throw ControlClient::Error("bad \\x escape in " + text);
        out += static_cast<char>(high * 16 + low);
        at += 2;
        break;
      }
      // Any other escaped byte stands for itself, which covers \" and \\.
      default: out += text[at];
    }
  }
  throw ControlClient::Error("unterminated text: " + text);
}
}  // namespace

ControlClient::ControlClient(int port) { connectTo(port); }

ControlClient::ControlClient(const std::string& portFile, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int port = 0;
  // The deadline is checked only after a failed read, so even a zero timeout tries the file once.
  while ((port = readPortFile(portFile)) == 0) {
    if (Clock::now() > deadline) throw Error("no control port number in " + portFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the manager writes the file once, at start
  }
  connectTo(port);
  if (!connected_)
    throw Error("cannot connect to the control port 127.0.0.1:" + std::to_string(port) + ": " + error_);
}

ControlClient::~ControlClient() {
  if (fd_ >= 0) close(fd_);
}

void ControlClient::connectTo(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // A failed socket or connect sets ended_, so line() answers "<closed>" at once instead of
  // polling a bad descriptor.
  if (!connected_) {
    error_ = strerror(errno);
    ended_ = true;
  }
}

int ControlClient::readPortFile(const std::string& portFile) { return readPort(portFile); }

bool ControlClient::send(const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A partial send loops for the rest,
    // and EINTR retries.
    const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = strerror(errno);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

void ControlClient::receive() {
  char chunk[65536];
  const ssize_t n = read(fd_, chunk, sizeof chunk);
  // EINTR and EAGAIN keep the stream open. Zero bytes or any other error end it, which lets
  // takeLine hand out a last unterminated line.
  if (n > 0)
    buffer_.append(chunk, static_cast<size_t>(n));
  else if (n == 0 || (errno != EINTR && errno != EAGAIN))
    ended_ = true;
}

bool ControlClient::takeLine(std::string& line) {
  size_t end = buffer_.find('\n');
  if (end == std::string::npos) {
    if (!ended_ || buffer_.empty()) return false;
    end = buffer_.size();  // a last line without its line end
  }
  line = buffer_.substr(0, end);
  // A '\n' that ended the line is dropped with it; a final unterminated line empties the buffer.
  buffer_.erase(0, end < buffer_.size() ? end + 1 : end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string ControlClient::line(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  std::string next;
  for (;;) {
    if (takeLine(next)) return next;
    if (ended_) return "<closed>";
    // The time left is recomputed every round. A poll that times out or fails just loops, and the
    // next round returns "<timeout>" once the deadline has passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "<timeout>";
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    receive();
  }
}

std::vector<std::string> ControlClient::request(const std::string& req, std::chrono::milliseconds wait) {
  if (!send(req + "\n")) return {"<send failed>"};
  std::vector<std::string> lines;
  for (;;) {
    lines.push_back(line(wait));
    const std::string& last = lines.back();
    // Data lines are kept in order until a line starts with OK or ERR, or with the '<' of line()'s
    // markers. An empty line has '\0' at index 0 and counts as data.
    if (last.rfind("OK", 0) == 0 || last.rfind("ERR", 0) == 0 || last[0] == '<') return lines;
  }
}

std::vector<std::string> ControlClient::call(const std::string& line) {
  // Five seconds apply to each line, not to the whole reply: every line() call gets a fresh
  // deadline.
  std::vector<std::string> reply = request(line, std::chrono::seconds(5));
  const std::string& last = reply.back();
  if (last == "<timeout>") throw Error("no reply from the control port within 5 s");
  if (last == "<send failed>" || last == "<closed>") throw Error("the manager closed the control connection");
  if (last.rfind("ERR", 0) == 0) throw Error(line + ": " + last);
  return reply;
}

std::string ControlClient::get(const std::string& name) {
  // The value is everything after the OK line's first three bytes; a bare "OK" gives an empty
  // text.
  const std::string ok = call("get " + name).back();
  return ok.size() > 3 ? ok.substr(3) : std::string();
}

void ControlClient::set(const std::string& name, const std::string& value) { call("set " + name + " " + value); }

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
    // The ']' must be the very last byte, so blanks after it are refused.
    if (at + 1 == text.size() && text[at] == ']') return out;
    throw Error("not a list of texts: " + text);
  }
}
