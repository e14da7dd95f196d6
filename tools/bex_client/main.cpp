// bex_client: try a Bex system from the command line, through the client library's C functions.
#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "bexClient.h"
#include "bexFormat.h"
#include "zbVersion.h"

namespace {

const char kUsage[] =
    "usage: bex_client COMMAND ...\n"
    "  servers                      the servers the name server knows\n"
    "  services SERVER              a server's services (name|format|type)\n"
    "  clients SERVER               a server's clients\n"
    "  query PATTERN                every service matching PATTERN ('*' and '?')\n"
    "  read SERVICE [-f LETTER]     the contents once\n"
    "  follow SERVICE [-f LETTER] [-n COUNT] [-t SECONDS]\n"
    "                               every change until COUNT deliveries, SECONDS or Ctrl+C\n"
    "  cmd SERVICE [-f LETTER] VALUE...\n"
    "                               send a command; LETTER one of C L S F D X B\n"
    "  --help, --version\n"
    "The name server is BEX_DNS_NODE:BEX_DNS_PORT (default 127.0.0.1:2505).\n";

// How long a single read, a format lookup or a query waits for its delivery.
constexpr auto kWait = std::chrono::seconds(5);

// The no-link marker handed to the library; a delivery equal to it means "not reachable".
std::string marker() {
  // Padded with NULs to 37 bytes; request hands over this same padded string, and deliveries are
  // compared with it in full.
  std::string m = "Bex data Request Error";
  m.resize(37, '\0');
  return m;
}

// Deliveries, handed from the library's thread to the main thread.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> items;

  // Runs on the library's thread: the tag given in request is this Inbox's address, and the bytes
  // are copied into the queue under the mutex before waiters are woken.
  static void callback(intptr_t* tag, void* data, int* size) {
    auto* self = reinterpret_cast<Inbox*>(*tag);
    std::lock_guard<std::mutex> lock(self->mu);
    self->items.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(*size));
    self->cv.notify_all();
  }
  bool next(std::string& out, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate covers spurious wakeups and a delivery queued before the wait began; false
    // when limit passes with nothing queued.
    if (!cv.wait_for(lock, limit, [&] { return !items.empty(); })) return false;
    out = std::move(items.front());
    items.pop_front();
    return true;
  }
};

// Set by the SIGINT and SIGTERM handlers; follow's loop reads it between its 100 ms waits.
std::atomic<bool> interrupted{false};
void onSignal(int) { interrupted = true; }

// kind goes to the library unchanged (callers here pass 1, 4 or 32); a returned 0 is taken by the
// callers as a refused service name.
unsigned request(const std::string& service, int kind, Inbox& inbox) {
  std::string fill = marker();
  return bic_info_service_(service.c_str(), kind, 0, nullptr, 0, &Inbox::callback,
                           reinterpret_cast<intptr_t>(&inbox), fill.data(), static_cast<int>(fill.size()));
}

// Reads once; returns false (and says why) when the service cannot be reached.
bool readOnce(const std::string& service, std::string& bytes) {
  Inbox inbox;
  if (request(service, 1, inbox) == 0) {
    std::fprintf(stderr, "bex_client: '%s' is not a valid service name\n", service.c_str());
    return false;
  }
  if (!inbox.next(bytes, kWait)) {
    std::fprintf(stderr, "bex_client: no answer from %s\n", service.c_str());
    return false;
  }
  // A delivery equal to the marker means the library could not reach the service.
  if (bytes == marker()) {
    std::fprintf(stderr, "bex_client: %s: no link\n", service.c_str());
    return false;
  }
  return true;
}

// Cuts the text at its first NUL, then at any separator; empty pieces are dropped, so "a||b|"
// gives "a" and "b", and the loop ends once start passes size().
std::vector<std::string> split(std::string_view text, const char* separators) {
  std::vector<std::string> out;
  text = text.substr(0, text.find('\0'));
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int printList(const std::string& service, const char* separators) {
  std::string bytes;
  if (!readOnce(service, bytes)) return 1;
  for (const auto& entry : split(bytes, separators)) std::printf("%s\n", entry.c_str());
  return 0;
}

// The format letter of a service, from its server's service list. An RPC's two halves, which the
// list does not show, take their side of the RPC's "in,out" format. Says why and returns 0 when the
// service does not exist or its server cannot be reached.
char letterOf(const std::string& service) {
  // The server is the part before the first '/'; a name without '/' is taken whole.
  const std::string server = service.substr(0, service.find('/'));
  Inbox inbox;
  std::string bytes;
  if (request(server + "/SERVICE_LIST", 1, inbox) == 0 || !inbox.next(bytes, kWait) || bytes == marker()) {
    std::fprintf(stderr, "bex_client: %s does not exist: no server %s is reachable\n", service.c_str(),
                 server.c_str());
    return 0;
  }
  std::string listed = service;
  int side = -1;  // 0: the RPC's input, 1: its output
  // For "S/X/RpcIn", listed becomes "S/X" and side 0; half[4] is the 'I' or 'O' after "/Rpc", and
  // a name no longer than the suffix is left as it is.
  for (const char* half : {"/RpcIn", "/RpcOut"}) {
    const std::size_t n = std::strlen(half);
    if (service.size() > n && service.compare(service.size() - n, n, half) == 0) {
      listed = service.substr(0, service.size() - n);
      side = half[4] == 'I' ? 0 : 1;
    }
  }
  // Each line is name|format|type; the first line whose name matches listed decides.
  for (const auto& line : split(bytes, "\r\n")) {
    const auto fields = split(line, "|");
    if (fields.size() < 2 || fields[0] != listed) continue;
    if (side < 0) return bexcli::formatLetter(fields[1]);
    const auto comma = fields[1].find(',');
    if (comma == std::string::npos) break;  // not an RPC: it has no halves
    // For a listed format "L,C", RpcIn gets 'L' and RpcOut 'C'.
    return bexcli::formatLetter(side == 0 ? fields[1].substr(0, comma) : fields[1].substr(comma + 1));
  }
  std::fprintf(stderr, "bex_client: %s does not exist: %s has no such service\n", service.c_str(),
               server.c_str());
  return 0;
}

void show(char letter, const std::string& bytes) {
  for (const auto& l : bexcli::render(letter, bytes)) std::printf("%s\n", l.c_str());
  // Flushing after each render keeps output timely when stdout is a pipe, where it would otherwise
  // be block-buffered.
  std::fflush(stdout);
}

struct Options {
  char letter = 0;
  long count = 0;
  long seconds = 0;
  std::vector<std::string> rest;
};

// False after naming what is wrong. `values`: the command takes values, which may look like options
// ("-5"); otherwise a word that starts with '-' and is no option of ours is refused.
bool parseOptions(int argc, char** argv, int from, bool values, Options& o) {
  for (int i = from; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-f" || a == "-n" || a == "-t") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bex_client: missing value for %s\n", a.c_str());
        return false;
      }
      std::string v = argv[++i];
      if (a == "-f") {
        if (v.size() != 1 || bexcli::formatCode(v[0]) == 0) {
          std::fprintf(stderr, "bex_client: bad format letter '%s' for -f\n", v.c_str());
          return false;
        }
        o.letter = v[0];
      } else {
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        // Negative numbers are refused; a 0 for -n or -t means no limit in follow.
        if (v.empty() || !end || *end || n < 0) {
          std::fprintf(stderr, "bex_client: bad value '%s' for %s\n", v.c_str(), a.c_str());
          return false;
        }
        (a == "-n" ? o.count : o.seconds) = n;
      }
    } else if (!values && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "bex_client: unknown option %s\n", a.c_str());
      return false;
    } else {
      o.rest.push_back(a);
    }
  }
  return true;
}

int follow(const std::string& service, const Options& o) {
  // An explicit -f skips the lookup in the server's service list.
  char letter = o.letter ? o.letter : letterOf(service);
  if (letter == 0) return 1;
  Inbox inbox;
  unsigned id = request(service, 4, inbox);
  if (id == 0) {
    std::fprintf(stderr, "bex_client: '%s' is not a valid service name\n", service.c_str());
    return 2;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
  long seen = 0;
  // Waiting in 100 ms steps lets Ctrl+C and the deadline be checked while nothing arrives; each
  // delivery, the no-link marker included, counts toward -n.
  while (!interrupted && (o.count == 0 || seen < o.count) &&
         (o.seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
    std::string bytes;
    if (!inbox.next(bytes, std::chrono::milliseconds(100))) continue;
    ++seen;
    if (bytes == marker()) {
      std::printf("-- no link\n");
    } else {
      std::printf("-- %zu byte(s)\n", bytes.size());
      show(letter, bytes);
    }
    std::fflush(stdout);
  }
  bic_release_service_(id);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With a command present, only argv[0] and argv[1] are handed over, so --help and --version
  // count only as the first word.
  if (zbHandleInfoOptions(argc > 1 ? 2 : 1, argv, "bex_client", kUsage)) return 0;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The handlers are installed before any request, so an interrupted follow still leaves its loop
  // and releases the service.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::string command = argv[1];
  Options o;
  // Only cmd lets words starting with '-' through, so "cmd S -5" sends -5 as a value.
  if (!parseOptions(argc, argv, 2, command == "cmd", o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // arg(i) gives an empty string past the end; each command below checks rest's size before using
  // it.
  auto arg = [&](std::size_t i) { return i < o.rest.size() ? o.rest[i] : std::string(); };

  // Server and client lists split at '|' and line ends; a service list splits at line ends only,
  // so each line keeps its name|format|type fields.
  if (command == "servers" && o.rest.empty()) return printList("BIS_BNS/SERVER_LIST", "|\r\n");
  if (command == "services" && o.rest.size() == 1) return printList(arg(0) + "/SERVICE_LIST", "\r\n");
  if (command == "clients" && o.rest.size() == 1) return printList(arg(0) + "/CLIENT_LIST", "|\r\n");
  if (command == "query" && o.rest.size() == 1) {
    Inbox inbox;
    // RpcOut is requested before the query goes to RpcIn, so that the answer is delivered to this
    // inbox.
    unsigned id = request("BIS_BNS/SERVICE_INFO/RpcOut", 32, inbox);
    std::string q = arg(0);
    // size + 1 sends the string's terminating NUL along.
    int sent = bic_cmnd_service_("BIS_BNS/SERVICE_INFO/RpcIn", q.data(), static_cast<int>(q.size() + 1));
    std::string bytes;
    bool got = sent == 1 && inbox.next(bytes, kWait) && bytes != marker();
    bic_release_service_(id);
    if (!got) {
      std::fprintf(stderr, "bex_client: the name server did not answer the query\n");
      return 1;
    }
    for (const auto& line : split(bytes, "\r\n")) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (command == "read" && o.rest.size() == 1) {
    char letter = o.letter ? o.letter : letterOf(arg(0));
    if (letter == 0) return 1;
    std::string bytes;
    if (!readOnce(arg(0), bytes)) return 1;
    show(letter, bytes);
    return 0;
  }
  if (command == "follow" && o.rest.size() == 1) return follow(arg(0), o);
  if (command == "cmd" && !o.rest.empty()) {
    char letter = o.letter ? o.letter : letterOf(arg(0));
    if (letter == 0) return 1;
    std::string bytes, error;
    // The first word is the service; the rest are the values, so "cmd S 1 2" packs "1" and "2".
    if (!bexcli::pack(letter, std::vector<std::string>(o.rest.begin() + 1, o.rest.end()), bytes, error)) {
      std::fprintf(stderr, "bex_client: %s\n", error.c_str());
      return 2;
    }
    if (bic_cmnd_service_(arg(0).c_str(), bytes.data(), static_cast<int>(bytes.size())) != 1) {
      std::fprintf(stderr, "bex_client: %s did not take the command\n", arg(0).c_str());
      return 1;
    }
    std::printf("sent %zu byte(s) to %s\n", bytes.size(), arg(0).c_str());
    return 0;
  }
  // A command word starting with '-' gets its own message first; every unmatched command or word
  // count ends with the usage and exit status 2.
  if (!command.empty() && command[0] == '-')
    std::fprintf(stderr, "bex_client: unknown option %s\n", command.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}
