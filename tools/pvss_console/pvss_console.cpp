// pvss_console: sends requests to the control port of a running manager (127.0.0.1), one after the
// other on one connection, and prints the reply lines; after a watch it then stays and prints every
// CHANGE line.
//
//   pvss_console (-port N | -portfile FILE) [-timeout SEC] [-count N] [-for SEC] REQUEST [';' REQUEST]...
//
// The words of a request are joined with blanks into one request line (quote texts for the shell:
// pvss_console -port 4711 set pump1.name '"a b"'); a word ';' alone separates requests, and the
// request '-' stands for the lines of standard input, one request per line (blank lines and lines
// starting with '#' skipped). Each request is sent when the one before has its reply, so replies come
// in request order. Exit code: 0 when every reply was OK, 1 when one was ERR, 2 on usage, connection or
// time-out errors. Once a watch is on, -count N ends after N changes and -for SEC SEC seconds after the
// last reply; otherwise the console runs until interrupted or the manager goes away.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "control/ControlClient.h"

namespace {

volatile sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

using Clock = std::chrono::steady_clock;

int usage() {
  fprintf(stderr,
          "usage: pvss_console (-port N | -portfile FILE) [-timeout SEC] [-count N] [-for SEC] REQUEST [';' REQUEST]...\n"
          "       the request '-' reads requests from standard input, one per line\n"
          "requests: get NAME | set NAME VALUE [at TIME] | list [PATTERN] | watch NAME | unwatch NAME | help | quit\n");
  return 2;
}

bool parseNumber(const char* s, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (!*s || *end || errno || v < 0 || v > max) return false;
  out = v;
  return true;
}

struct Options {
  long port = -1;
  long timeoutSec = 10;
  long count = -1;
  long forSec = -1;
  std::vector<std::string> requests;  // "-": the lines of standard input
};

// False after printing the usage.
bool parseOptions(int argc, char** argv, Options& o) {
  std::string portFile;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) return false;
    const char* val = argv[++i];
    if (opt == "-port") {
      if (!parseNumber(val, 65535, o.port)) return false;
    } else if (opt == "-portfile") {
      portFile = val;
    } else if (opt == "-timeout") {
      if (!parseNumber(val, 86400, o.timeoutSec)) return false;
    } else if (opt == "-count") {
      if (!parseNumber(val, 1L << 30, o.count)) return false;
    } else if (opt == "-for") {
      if (!parseNumber(val, 86400 * 365L, o.forSec)) return false;
    } else {
      return false;
    }
  }
  std::string request;
  bool any = false;
  for (; i <= argc; ++i) {
    if (i == argc || std::strcmp(argv[i], ";") == 0) {
      if (request.empty()) return false;  // nothing before or between separators
      o.requests.push_back(request);
      request.clear();
      any = true;
      continue;
    }
    if (std::strchr(argv[i], '\n')) {
      fprintf(stderr, "pvss_console: a request is one line\n");
      return false;
    }
    if (!request.empty()) request += ' ';
    request += argv[i];
  }
  if (!any) return false;
  if (!portFile.empty()) {
    o.port = ControlClient::readPortFile(portFile);
    if (o.port == 0) {
      fprintf(stderr, "pvss_console: no port number in %s\n", portFile.c_str());
      return false;
    }
  }
  return o.port > 0;
}

// The lines of standard input, split as they come.
class LineSource {
 public:
  explicit LineSource(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  bool ended() const { return ended_; }
  bool take(std::string& line) {
    size_t nl = buf_.find('\n');
    if (nl == std::string::npos) {
      if (!ended_ || buf_.empty()) return false;
      nl = buf_.size();  // a last line without its line end
    }
    line = buf_.substr(0, nl);
    buf_.erase(0, nl < buf_.size() ? nl + 1 : nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  // Reads what is there; marks the end of the stream (or an error) as ended.
  void fill() {
    char chunk[65536];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n > 0)
      buf_.append(chunk, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
      ended_ = true;
  }

 private:
  int fd_;
  std::string buf_;
  bool ended_ = false;
};

// One connection, its requests sent one at a time in order.
class Console {
 public:
  Console(const Options& o, ControlClient& port) : o_(o), reply_(port), input_(STDIN_FILENO) {}

  // The exit code.
  int run() {
    for (;;) {
      if (interrupted) return status_;
      bool waitForInput = false;
      if (!awaiting_) {
        Next n = sendNext();
        if (failed_) return 2;
        if (n == Next::none && !watchGoesOn()) return status_;
        waitForInput = n == Next::waitForInput;
      }
      auto deadline = awaiting_ ? std::optional(replyDeadline_) : waitForInput ? std::nullopt : watchDeadline_;
      if (!wait(deadline, waitForInput)) return failed_ ? 2 : status_;
    }
  }

 private:
  enum class Next { sent, waitForInput, none };

  Next sendNext() {
    for (;;) {
      if (closed_) {
        if (next_ < o_.requests.size()) {
          fprintf(stderr, "pvss_console: the manager closed the connection; requests left unsent\n");
          failed_ = true;
        }
        return Next::none;
      }
      if (readingInput_) {
        std::string line;
        if (input_.take(line)) {
          size_t first = line.find_first_not_of(" \t");
          if (first == std::string::npos || line[first] == '#') continue;
          return send(line);
        }
        if (!input_.ended()) return Next::waitForInput;
        readingInput_ = false;
      }
      if (next_ >= o_.requests.size()) return Next::none;
      const std::string& request = o_.requests[next_++];
      if (request == "-") {
        readingInput_ = true;
        continue;
      }
      return send(request);
    }
  }

  Next send(const std::string& request) {
    if (!reply_.send(request + '\n')) {
      fprintf(stderr, "pvss_console: sending failed: %s\n", reply_.error().c_str());
      failed_ = true;
      return Next::none;
    }
    awaiting_ = true;
    requestIsWatch_ = request.rfind("watch ", 0) == 0;
    requestIsQuit_ = request == "quit";
    replyDeadline_ = Clock::now() + std::chrono::seconds(o_.timeoutSec);
    return Next::sent;
  }

  // Whether to stay for CHANGE lines now that every request has its reply.
  bool watchGoesOn() {
    if (!watching_ || closed_ || (o_.count >= 0 && changes_ >= o_.count)) return false;
    if (o_.forSec >= 0 && !watchDeadline_) watchDeadline_ = Clock::now() + std::chrono::seconds(o_.forSec);
    return true;
  }

  // Waits for lines of the manager (and of standard input with `input`) until `deadline` and handles
  // them. False when the console is done; `failed_` tells whether that is an error.
  bool wait(std::optional<Clock::time_point> deadline, bool input) {
    int waitMs = 200;  // also how soon an interruption is seen
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        if (awaiting_) {
          fprintf(stderr, "pvss_console: no reply within %ld s\n", o_.timeoutSec);
          failed_ = true;
        }
        return false;
      }
      if (left < waitMs) waitMs = static_cast<int>(left);
    }
    pollfd fds[2] = {{reply_.fd(), POLLIN, 0}, {input_.fd(), POLLIN, 0}};
    int r = poll(fds, input ? 2 : 1, waitMs);
    if (r < 0) return errno == EINTR;
    if (input && fds[1].revents) input_.fill();
    if (fds[0].revents) reply_.receive();
    return handleReplyLines();
  }

  // Prints what has arrived; false once the manager has closed the connection.
  bool handleReplyLines() {
    std::string line;
    while (reply_.takeLine(line)) {
      printf("%s\n", line.c_str());
      if (line.rfind("CHANGE ", 0) == 0) {
        ++changes_;
      } else if (awaiting_ && (line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0)) {
        awaiting_ = false;
        if (line[0] == 'E') status_ = 1;
        if (line[0] == 'O' && requestIsWatch_) watching_ = true;
        if (requestIsQuit_) closed_ = true;
      }
    }
    fflush(stdout);
    if (!reply_.ended()) return true;
    if (awaiting_) {
      fprintf(stderr, "pvss_console: connection closed before the reply\n");
      failed_ = true;
    }
    closed_ = true;
    return false;
  }

  const Options& o_;
  ControlClient& reply_;
  LineSource input_;
  size_t next_ = 0;  // the next of o_.requests
  bool readingInput_ = false;
  bool awaiting_ = false;
  bool requestIsWatch_ = false;
  bool requestIsQuit_ = false;
  bool watching_ = false;
  bool closed_ = false;
  bool failed_ = false;
  int status_ = 0;
  long changes_ = 0;
  Clock::time_point replyDeadline_;
  std::optional<Clock::time_point> watchDeadline_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) return usage();

  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  signal(SIGPIPE, SIG_IGN);

  ControlClient port(static_cast<int>(options.port));
  if (!port.connected()) {
    fprintf(stderr, "pvss_console: cannot connect to 127.0.0.1:%ld: %s\n", options.port, port.error().c_str());
    return 2;
  }
  return Console(options, port).run();
}
