// bench_bex: the two figures of the Bex stand-in, each beside a raw-TCP baseline of the same run.
//  1. Updates per second from one info service to one subscribed client, against raw length-prefixed
//     frames of the same size over loopback packed into 64 KiB writes, the best a raw sender can do
//     (target: at least 0.5 of it); the same frames with one write each are shown for scale.
//  2. Time for the name server, holding 1,000 servers of 100 services each, to answer a '*' query,
//     against moving the same number of bytes over a raw loopback connection (target: under 100 ms).
//   bench_bex [--updates N] [--size BYTES] [--updates-only]
#include <sys/resource.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bexClientCore.h"
#include "bexMessages.h"
#include "bexNameServer.h"
#include "bexServer.h"
#include "common/BenchCommon.h"

namespace {

using bench::Clock;
using bench::seconds;
using namespace std::chrono_literals;

// Counts deliveries and remembers the latest sequence number; wakes the waiting thread only at the one
// it waits for, so that the client's thread does no more per update than the raw reader does.
struct Sink {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> lastSeq{0};
  std::atomic<std::uint64_t> awaited{0};
  std::mutex mu;
  std::condition_variable cv;
  static void callback(std::intptr_t* tag, void* data, int* size) {
    auto* self = reinterpret_cast<Sink*>(*tag);
    std::uint64_t seq = 0;
    if (*size >= 8) std::memcpy(&seq, data, 8);
    self->count.fetch_add(1, std::memory_order_relaxed);
    self->lastSeq.store(seq);
    if (seq != self->awaited.load()) return;
    std::lock_guard<std::mutex> lock(self->mu);
    self->cv.notify_all();
  }
  bool waitForSeq(std::uint64_t seq, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mu);
    awaited.store(seq);
    return cv.wait_for(lock, limit, [&] { return lastSeq.load() == seq; });
  }
};

std::string payloadFor(std::uint64_t seq, std::size_t size) {
  std::string p(size, 'x');
  std::memcpy(p.data(), &seq, 8);
  return p;
}

// Raw baseline: one writer sends N frames of 4-byte length + payload; the reader cuts them apart.
// `batched`: the writer gathers frames into 64 KiB writes, the best a raw sender can do.
double rawUpdatesPerSecond(std::uint64_t n, std::size_t size, bool batched) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket writer(io), reader(io);
  std::thread connector([&] { writer.connect(acceptor.local_endpoint()); });
  acceptor.accept(reader);
  connector.join();
  writer.set_option(asio::ip::tcp::no_delay(true));
  Clock::time_point start = Clock::now();
  std::thread producer([&] {
    std::string out;
    for (std::uint64_t i = 1; i <= n; ++i) {
      auto len = static_cast<std::uint32_t>(size);
      out.append(reinterpret_cast<const char*>(&len), 4);
      out += payloadFor(i, size);
      if (!batched || out.size() >= 64 * 1024 || i == n) {
        asio::write(writer, asio::buffer(out));
        out.clear();
      }
    }
  });
  std::vector<char> buf(64 * 1024);
  std::string pending;
  std::uint64_t got = 0, lastSeq = 0;
  while (lastSeq != n) {
    std::size_t r = reader.read_some(asio::buffer(buf));
    pending.append(buf.data(), r);
    std::size_t pos = 0;
    while (pending.size() - pos >= 4) {
      std::uint32_t len;
      std::memcpy(&len, pending.data() + pos, 4);
      if (pending.size() - pos - 4 < len) break;
      std::memcpy(&lastSeq, pending.data() + pos + 4, 8);
      ++got;
      pos += 4 + len;
    }
    pending.erase(0, pos);
  }
  double elapsed = seconds(Clock::now() - start);
  producer.join();
  return static_cast<double>(got) / elapsed;
}

struct BexRate {
  double perSecond = 0;
  double deliveredShare = 0;
};

BexRate bexUpdatesPerSecond(std::uint64_t n, std::size_t size) {
  bex::NameServerOptions nso;
  nso.listenAddress = "127.0.0.1";
  nso.port = 0;
  bex::NameServer ns(nso);
  if (!ns.start()) throw std::runtime_error("name server did not start");
  bex::Endpoint where{"127.0.0.1", ns.port()};
  bex::ServerOptions so;
  so.name = "BENCH";
  so.nameServer = where;
  so.listenAddress = "127.0.0.1";
  bex::Server server(so);
  auto value = server.addInfoService("VALUE", "B");
  // The first contents carry a sequence number no update uses, so that the wait below ends only
  // once the subscription is in place.
  const std::uint64_t initial = ~std::uint64_t{0};
  value->update(payloadFor(initial, size));
  if (!server.start()) throw std::runtime_error("server did not start");
  bex::ClientOptions co;
  co.nameServer = where;
  bex::ClientCore client(co);
  Sink sink;
  client.requestInfo("BENCH/VALUE", 4, 0, nullptr, 0, &Sink::callback, reinterpret_cast<std::intptr_t>(&sink),
                     nullptr, 0);
  if (!sink.waitForSeq(initial, 10s)) throw std::runtime_error("no first delivery");
  std::uint64_t before = sink.count;
  Clock::time_point start = Clock::now();
  // At most `window` updates in flight, well below the server's high-water mark, so that every
  // update is delivered (none superseded) as every raw frame is; the raw writer is held back the
  // same way by its blocking writes.
  const std::uint64_t window = std::max<std::uint64_t>(64, (1u << 20) / (size + 16));
  for (std::uint64_t i = 1; i <= n; ++i) {
    // Looked at every 64 updates: a look at each would make the two threads fight over the counter's
    // cache line, which the raw pair does not share.
    if (i % 64 == 0)
      while (i - (sink.count.load(std::memory_order_relaxed) - before) > window) std::this_thread::yield();
    value->update(payloadFor(i, size));
  }
  if (!sink.waitForSeq(n, 60s)) throw std::runtime_error("the last update did not arrive");
  double elapsed = seconds(Clock::now() - start);
  std::uint64_t delivered = sink.count - before;
  return {static_cast<double>(delivered) / elapsed, static_cast<double>(delivered) / static_cast<double>(n)};
}

// Raw baseline for the query: a 2-byte request answered by `bytes` bytes on one loopback connection.
double rawTransferSeconds(std::size_t bytes) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket a(io), b(io);
  std::thread connector([&] { a.connect(acceptor.local_endpoint()); });
  acceptor.accept(b);
  connector.join();
  std::string answer(bytes, 'q');
  std::vector<double> runs;
  for (int round = 0; round < 5; ++round) {
    Clock::time_point start = Clock::now();
    std::thread responder([&] {
      char req[2];
      asio::read(b, asio::buffer(req));
      asio::write(b, asio::buffer(answer));
    });
    asio::write(a, asio::buffer("*", 2));
    std::vector<char> buf(bytes);
    asio::read(a, asio::buffer(buf));
    runs.push_back(seconds(Clock::now() - start));
    responder.join();
  }
  return bench::percentile(runs, 0.5);
}

struct QueryFigure {
  double seconds = 0;
  std::size_t bytes = 0;
};

QueryFigure queryAllSeconds(int serverCount, int servicesEach) {
  bex::NameServerOptions nso;
  nso.listenAddress = "127.0.0.1";
  nso.port = 0;
  bex::NameServer ns(nso);
  if (!ns.start()) throw std::runtime_error("name server did not start");
  asio::io_context io;
  asio::ip::tcp::endpoint nsEndpoint(asio::ip::make_address("127.0.0.1"), ns.port());
  // Each registration lives as long as its connection, so the connections stay open.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> registrations;
  for (int s = 0; s < serverCount; ++s) {
    std::string name = "SERVER_" + std::to_string(s);
    std::vector<bex::ServiceEntry> services;
    for (int k = 0; k < servicesEach; ++k) {
      services.push_back({name + "/SERVICE_" + std::to_string(k), k % 2 ? "L:4" : "C", k % 10 == 0 ? "CMD" : "", true});
    }
    auto sock = std::make_unique<asio::ip::tcp::socket>(io);
    sock->connect(nsEndpoint);
    asio::write(*sock, asio::buffer(bex::encodeRegister(name, "benchnode", 1000, services)));
    registrations.push_back(std::move(sock));
  }
  for (auto& sock : registrations) {  // every acknowledgement read: all are registered
    char header[4];
    asio::read(*sock, asio::buffer(header));
    std::uint32_t len;
    std::memcpy(&len, header, 4);
    std::vector<char> body(len);
    asio::read(*sock, asio::buffer(body));
  }
  bex::ClientOptions co;
  co.nameServer = {"127.0.0.1", ns.port()};
  bex::ClientCore client(co);

  struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t count = 0;
    std::size_t bytes = 0;
    static void callback(std::intptr_t* tag, void*, int* size) {
      auto* self = reinterpret_cast<Answers*>(*tag);
      std::lock_guard<std::mutex> lock(self->mu);
      ++self->count;
      self->bytes = static_cast<std::size_t>(*size);
      self->cv.notify_all();
    }
  } answers;
  client.requestInfo("BIS_BNS/SERVICE_INFO/RpcOut", 32, 0, nullptr, 0, &Answers::callback,
                     reinterpret_cast<std::intptr_t>(&answers), nullptr, 0);
  std::vector<double> runs;
  for (int round = 0; round < 6; ++round) {
    Clock::time_point start = Clock::now();
    if (client.sendCommand("BIS_BNS/SERVICE_INFO/RpcIn", "*", 2) != 1) throw std::runtime_error("query not taken");
    std::unique_lock<std::mutex> lock(answers.mu);
    if (!answers.cv.wait_for(lock, 30s, [&] { return answers.count == static_cast<std::size_t>(round + 1); })) {
      throw std::runtime_error("no answer to the query");
    }
    if (round > 0) runs.push_back(seconds(Clock::now() - start));  // the first connects
  }
  return {bench::percentile(runs, 0.5), answers.bytes};
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t updates = 200000;
  std::size_t size = 64;
  bool updatesOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--updates-only")) updatesOnly = true;
    if (i + 1 >= argc) continue;
    if (!std::strcmp(argv[i], "--updates")) updates = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--size")) size = std::max<std::size_t>(8, std::strtoull(argv[i + 1], nullptr, 10));
  }
  // 1,000 registrations and the name server's side of them need more than the usual 1,024 files.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
    files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  try {
    // Best of three each, taking turns, so that a change in the machine's load falls on both alike.
    double rawEach = 0, rawBatched = 0;
    BexRate bex;
    for (int round = 0; round < 3; ++round) {
      rawEach = std::max(rawEach, rawUpdatesPerSecond(updates, size, false));
      rawBatched = std::max(rawBatched, rawUpdatesPerSecond(updates, size, true));
      BexRate r = bexUpdatesPerSecond(updates, size);
      if (r.perSecond > bex.perSecond) bex = r;
    }
    char what[96];
    std::snprintf(what, sizeof what, "bex info service -> subscribed client, %zu-byte updates", size);
    bench::ratioLine(what, bex.perSecond, "/s", "raw TCP, the same frames in 64 KiB writes", rawBatched,
                     "at least 0.50", bench::ratio(bex.perSecond, rawBatched) >= 0.5);
    std::printf("  (%.1f%% of %llu delivered)\n", 100.0 * bex.deliveredShare, static_cast<unsigned long long>(updates));
    bench::ratioLine(what, bex.perSecond, "/s", "raw TCP frames, one write per frame (for scale)", rawEach);
    if (updatesOnly) return 0;

    QueryFigure q = queryAllSeconds(1000, 100);
    double rawQ = rawTransferSeconds(q.bytes);
    bench::ratioLine("'*' query over 1000 servers x 100 services", q.seconds * 1000, "ms",
                     "raw TCP request and answer of the same size", rawQ * 1000, "under 100 ms", q.seconds < 0.1);
    std::printf("  (%zu bytes answered)\n", q.bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_bex: %s\n", e.what());
    return 1;
  }
  return 0;
}
