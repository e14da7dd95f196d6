#pragma once
// Serves the bridge's metrics (core/Metrics.h) at http://<metricsAddress>:<metricsPort>/metrics in the
// Prometheus text format, through prometheus-cpp's exposer, and its health at /health (HealthCheck.h).
// The counters are read when scraped, so the work being counted never waits for a scrape. Every name
// starts with "zorbridge_", but the standard process families (ProcessMetrics.h).
//
// Thread: made and destroyed on the main thread; the exposer's own threads (one per connection being
// served) call collect().
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace prometheus {
class Exposer;
struct MetricFamily;
}  // namespace prometheus

class MetricsEndpoint {
 public:
  // Connections served at once, each by a worker of its own, and connections accepted beyond them
  // to wait for a worker; a request must have come whole within requestTimeout.
  static constexpr int workers = 64;
  static constexpr int queuedConnections = 64;
  static constexpr std::chrono::milliseconds requestTimeout{3000};

  // Switches counting on and listens on `address`:`port` (IPv4). Throws std::runtime_error with the
  // reason (the system's, when the port is taken) when it cannot listen there.
  MetricsEndpoint(const std::string& address, int port);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // The port it listens on.
  int port() const;

  // The families as a scrape sees them.
  static std::vector<prometheus::MetricFamily> collect();

 private:
  class Families;
  std::shared_ptr<Families> families;
  std::unique_ptr<prometheus::Exposer> exposer;
};
