// pvss_console: sends one request to the control port of a running manager (127.0.0.1) and prints the
// reply lines; for "watch" it then stays and prints every CHANGE line.
//
//   pvss_console (-port N | -portfile FILE) [-timeout SEC] [-count N] [-for SEC] REQUEST...
//
// The words of REQUEST are joined with blanks into one request line (quote texts for the shell:
// pvss_console -port 4711 set pump1.name '"a b"'). Exit code: 0 after an OK reply, 1 after ERR,
// 2 on usage, connection or time-out errors. While watching, -count N ends after N changes and
// -for SEC after SEC seconds; otherwise the console runs until interrupted or the manager goes away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

volatile sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

int usage() {
  fprintf(stderr,
          "usage: pvss_console (-port N | -portfile FILE) [-timeout SEC] [-count N] [-for SEC] REQUEST...\n"
          "requests: get NAME | set NAME VALUE [at TIME] | list [PATTERN] | watch NAME | help\n");
  return 2;
}

bool parseNumber(const char* s, long max, long& out) {
  char* end = nullptr;
  long v = strtol(s, &end, 10);
  if (!*s || *end || v < 0 || v > max) return false;
  out = v;
  return true;
}

using Clock = std::chrono::steady_clock;

// Reads one line into `line`; false on end of stream, error, interruption or when `deadline` passes
// (a zero deadline waits without limit).
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  bool next(std::string& line, Clock::time_point deadline, bool& timedOut) {
    timedOut = false;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      int waitMs = 200;
      if (deadline != Clock::time_point()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          timedOut = true;
          return false;
        }
        if (left < waitMs) waitMs = static_cast<int>(left);
      }
      if (interrupted) return false;
      pollfd p = {fd_, POLLIN, 0};
      int r = poll(&p, 1, waitMs);
      if (r < 0 && errno != EINTR) return false;
      if (r <= 0) continue;
      char chunk[65536];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

}  // namespace

int main(int argc, char** argv) {
  long port = -1, timeoutSec = 10, count = -1, forSec = -1;
  std::string portFile;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    const char* val = argv[++i];
    if (opt == "-port") {
      if (!parseNumber(val, 65535, port)) return usage();
    } else if (opt == "-portfile") {
      portFile = val;
    } else if (opt == "-timeout") {
      if (!parseNumber(val, 86400, timeoutSec)) return usage();
    } else if (opt == "-count") {
      if (!parseNumber(val, 1L << 30, count)) return usage();
    } else if (opt == "-for") {
      if (!parseNumber(val, 86400 * 365L, forSec)) return usage();
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  std::string request;
  for (; i < argc; ++i) {
    if (!request.empty()) request += ' ';
    request += argv[i];
  }
  if (request.find('\n') != std::string::npos) {
    fprintf(stderr, "pvss_console: a request is one line\n");
    return 2;
  }
  if (!portFile.empty()) {
    std::ifstream f(portFile);
    if (!(f >> port) || port <= 0 || port > 65535) {
      fprintf(stderr, "pvss_console: no port number in %s\n", portFile.c_str());
      return 2;
    }
  }
  if (port <= 0) return usage();

  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  signal(SIGPIPE, SIG_IGN);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    fprintf(stderr, "pvss_console: cannot connect to 127.0.0.1:%ld: %s\n", port, strerror(errno));
    return 2;
  }
  request += '\n';
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      fprintf(stderr, "pvss_console: sending failed: %s\n", strerror(errno));
      return 2;
    }
    sent += static_cast<size_t>(n);
  }

  LineReader reader(fd);
  std::string line;
  bool timedOut = false;
  Clock::time_point replyDeadline = Clock::now() + std::chrono::seconds(timeoutSec);
  int status = 2;
  for (;;) {
    if (!reader.next(line, replyDeadline, timedOut)) {
      fprintf(stderr, timedOut ? "pvss_console: no reply within %ld s\n" : "pvss_console: connection closed before the reply\n",
              timeoutSec);
      return 2;
    }
    printf("%s\n", line.c_str());
    if (line.rfind("OK", 0) == 0) {
      status = 0;
      break;
    }
    if (line.rfind("ERR", 0) == 0) {
      status = 1;
      break;
    }
  }
  fflush(stdout);
  bool watching = status == 0 && request.rfind("watch ", 0) == 0;
  if (!watching) {
    close(fd);
    return status;
  }

  Clock::time_point watchDeadline = forSec >= 0 ? Clock::now() + std::chrono::seconds(forSec) : Clock::time_point();
  long seen = 0;
  while (count < 0 || seen < count) {
    if (!reader.next(line, watchDeadline, timedOut)) break;
    printf("%s\n", line.c_str());
    fflush(stdout);
    if (line.rfind("CHANGE", 0) == 0) ++seen;
  }
  close(fd);
  return 0;
}
