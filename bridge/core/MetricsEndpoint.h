#pragma once
// Serves the bridge's metrics (core/Metrics.h) at http://<metricsAddress>:<metricsPort>/metrics in the
// Prometheus text format, through prometheus-cpp's exposer. The counters are read when scraped, so
// the work being counted never waits for a scrape. Every name starts with "zorbridge_".
//
// Thread: made and destroyed on the main thread; the exposer's own threads call collect().
#include <memory>
#include <string>
#include <vector>

namespace prometheus {
class Exposer;
struct MetricFamily;
}  // namespace prometheus

class MetricsEndpoint {
 public:
  // Switches counting on and listens on `address`:`port`. Throws std::runtime_error with the reason
  // when it cannot listen there.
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
