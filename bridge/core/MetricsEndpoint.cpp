/*
 * Starts an HTTP server through prometheus-cpp's Exposer and serves the bridge's counters as
 * Prometheus families built anew on each scrape. The constructor switches counting on, builds the
 * server options from the class's limits and installs two callbacks: one captures the server's
 * messages during start, one answers /health before the metrics see a request. Only then is the
 * Families adapter registered at /metrics. Each scrape calls Families::Collect, which runs the
 * static collect(): a snapshot of the process counters, a walk of the per-publication tables, then
 * the process families.
 */
#include "core/MetricsEndpoint.h"

#include <CivetServer.h>
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>

#include <limits>
#include <stdexcept>

#include "core/HealthCheck.h"
#include "core/Metrics.h"
#include "core/ProcessMetrics.h"

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

class MetricsEndpoint::Families : public prometheus::Collectable {
 public:
  // Holds no state; every scrape rebuilds everything through collect().
  std::vector<MetricFamily> Collect() const override { return MetricsEndpoint::collect(); }
};

namespace {
MetricFamily family(const char* name, const char* help, MetricType type) { return MetricFamily{name, help, type, {}}; }

// Any type other than Counter fills the gauge field, so the histogram in collect() is built by
// hand instead.
ClientMetric value(MetricType type, double v, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  if (type == MetricType::Counter)
    m.counter.value = v;
  else
    m.gauge.value = v;
  return m;
}

// A family with exactly one unlabelled sample.
MetricFamily single(const char* name, const char* help, MetricType type, double v) {
  MetricFamily f = family(name, help, type);
  f.metric.push_back(value(type, v));
  return f;
}
}  // namespace

namespace {
// What the server said while it was being started on this thread: the system's reason when it could
// not listen. Set only around the start.
thread_local std::string* startLog = nullptr;

// Only the thread that set startLog sees it, so messages from the server's worker threads, and any
// after the start, are dropped; several messages during one start are joined with "; ". A nonzero
// return tells the server the message is handled.
int logWhileStarting(const mg_connection*, const char* message) {
  if (startLog && message) {
    if (!startLog->empty()) *startLog += "; ";
    *startLog += message;
  }
  // Nothing else is logged: the server writes nothing on the bridge's streams.
  return 1;
}
}  // namespace

MetricsEndpoint::MetricsEndpoint(const std::string& address, int port) : families(std::make_shared<Families>()) {
  // Counting goes on before anything can fail, so it stays on even when the constructor then
  // throws.
  metrics::enable();
  const std::string where = address + ":" + std::to_string(port);
  if (address.find(':') != std::string::npos) {
    throw std::runtime_error("cannot serve metrics on " + address + ": IPv6 addresses are not served, give an IPv4 one");
  }
  // No client can hold the endpoint: a worker per connection, more workers than a scrape ever needs,
  // a request that has not come whole within the time-out is dropped, and past the workers and the
  // queue further connections wait in the system's backlog instead of taking memory.
  const std::vector<std::string> options = {
      "listening_ports", where,
      "num_threads", std::to_string(workers),
      "request_timeout_ms", std::to_string(requestTimeout.count()),
      "connection_queue", std::to_string(queuedConnections),
      "listen_backlog", std::to_string(queuedConnections),
      "enable_keep_alive", "no",
  };
  // Static so the callbacks outlive every exposer pointing at them; built once, on the first
  // construction.
  static CivetCallbacks callbacks = [] {
    CivetCallbacks c;
    c.log_message = logWhileStarting;
    // /health is answered before the metrics see the request.
    c.begin_request = answerHealthRequest;
    return c;
  }();
  // startLog points at this local only while the exposer starts and is cleared on both paths, so
  // it never dangles.
  std::string log;
  startLog = &log;
  try {
    exposer = std::make_unique<prometheus::Exposer>(options, &callbacks);
  } catch (const std::exception& e) {
    startLog = nullptr;
    // The server's own message, such as the system's reason a taken port cannot be bound, is
    // preferred to the exception's text.
    throw std::runtime_error("cannot serve metrics on " + where + ": " + (log.empty() ? e.what() : log));
  }
  startLog = nullptr;
  // Registered only after the server is up, so a failed start registers nothing.
  exposer->RegisterCollectable(families, "/metrics");
}

MetricsEndpoint::~MetricsEndpoint() = default;

int MetricsEndpoint::port() const {
  const std::vector<int> ports = exposer->GetListeningPorts();
  // The first listening port, or 0 when the server reports none.
  return ports.empty() ? 0 : ports.front();
}

std::vector<MetricFamily> MetricsEndpoint::collect() {
  // The snapshot is taken before the tables are walked, so per-publication counts can be a little
  // newer than the process-wide ones in the same scrape.
  const metrics::Snapshot s = metrics::snapshot();
  std::vector<MetricFamily> out;

  MetricFamily received = family("zorbridge_zor_messages_received_total",
                                 "Zor messages received, per subscribed publication", MetricType::Counter);
  MetricFamily written = family("zorbridge_values_written_total",
                                "DPE values queued for the SCADA side, per subscribed publication", MetricType::Counter);
  // Runs under the tables' lock; each publication gets one sample in each family, labelled with
  // its name.
  metrics::forEachSubscription([&](const std::string& name, const metrics::Subscription& c) {
    received.metric.push_back(value(MetricType::Counter, static_cast<double>(c.messagesReceived.load()), {{"publication", name}}));
    written.metric.push_back(value(MetricType::Counter, static_cast<double>(c.valuesWritten.load()), {{"publication", name}}));
  });
  out.push_back(std::move(received));
  out.push_back(std::move(written));

  MetricFamily published = family("zorbridge_group_publishes_total",
                                  "Whole values of a publication group sent with good quality", MetricType::Counter);
  MetricFamily refused = family("zorbridge_publish_refused_total",
                                "Messages of a publication group the broker refused (MQTT 5 reason 0x80 or more)",
                                MetricType::Counter);
  MetricFamily invalidated = family("zorbridge_group_invalidations_total",
                                    "Times a publication group was sent as invalid", MetricType::Counter);
  MetricFamily groupInvalid = family("zorbridge_group_invalid", "1 while a publication group is invalid", MetricType::Gauge);
  metrics::forEachGroup([&](const std::string& name, metrics::Group& g) {
    // Publishes less those refused while the group was valid, not the raw publishes count.
    published.metric.push_back(value(MetricType::Counter, static_cast<double>(metrics::publishedShown(g)), {{"publication", name}}));
    refused.metric.push_back(value(MetricType::Counter, static_cast<double>(g.refused.load()), {{"publication", name}}));
    invalidated.metric.push_back(value(MetricType::Counter, static_cast<double>(g.invalidations.load()), {{"publication", name}}));
    // Per-group flag; zorbridge_groups_invalid below is the process-wide count kept by groupSent.
    groupInvalid.metric.push_back(value(MetricType::Gauge, g.invalid.load() ? 1 : 0, {{"publication", name}}));
  });
  out.push_back(std::move(published));
  out.push_back(std::move(refused));
  out.push_back(std::move(invalidated));
  out.push_back(std::move(groupInvalid));

  out.push_back(single("zorbridge_conversion_failures_total", "Zor values that could not be converted for their DPE",
                       MetricType::Counter, static_cast<double>(s.conversionFailures)));
  out.push_back(single("zorbridge_publication_errors_total",
                       "Faults the Zor library reported for a publication of the bridge", MetricType::Counter,
                       static_cast<double>(s.publicationErrors)));
  out.push_back(single("zorbridge_groups_invalid", "Publication groups currently invalid", MetricType::Gauge,
                       static_cast<double>(s.groupsInvalid)));
  out.push_back(single("zorbridge_client_dpes_invalid", "Entries of the latest client list that are not valid DPEs",
                       MetricType::Gauge, static_cast<double>(s.clientDpesInvalid)));
  out.push_back(single("zorbridge_update_queue_depth", "Value lists waiting for the main loop", MetricType::Gauge,
                       static_cast<double>(s.queueDepth)));
  out.push_back(single("zorbridge_update_queue_depth_max", "Most value lists ever waiting for the main loop",
                       MetricType::Gauge, static_cast<double>(s.queueHighWater)));
  out.push_back(single("zorbridge_broker_connected", "1 while the bridge is connected to its broker", MetricType::Gauge,
                       static_cast<double>(s.brokerConnected)));
  out.push_back(single("zorbridge_broker_reconnects_total", "Times the broker connection came back after a loss",
                       MetricType::Counter, static_cast<double>(s.brokerReconnects)));

  MetricFamily lists = family("zorbridge_config_list_applications_total", "Configuration lists applied", MetricType::Counter);
  lists.metric.push_back(value(MetricType::Counter, static_cast<double>(s.clientListApplications), {{"list", "client"}}));
  lists.metric.push_back(value(MetricType::Counter, static_cast<double>(s.publicationListApplications), {{"list", "publication"}}));
  out.push_back(std::move(lists));

  MetricFamily lateness = family("zorbridge_publication_lateness_seconds",
                                 "How late buffered publication groups were sent after their buffering time",
                                 MetricType::Histogram);
  ClientMetric histogram;
  uint64_t cumulative = 0;
  // Snapshot slots are per bucket, while Prometheus wants each bucket to hold all samples up to
  // its bound: per-bucket counts 2, 0, 3 give 2, 2, 5 at 0.001, 0.002 and 0.005 s.
  for (int i = 0; i < metrics::Snapshot::latenessBuckets; ++i) {
    cumulative += s.lateness[i];
    histogram.histogram.bucket.push_back({cumulative, metrics::Snapshot::latenessBounds[i]});
  }
  cumulative += s.lateness[metrics::Snapshot::latenessBuckets];
  // The +Inf bucket adds the overflow slot, so it holds every sample.
  histogram.histogram.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
  // The count is the +Inf total rather than latenessCount, which is loaded separately and could
  // differ, so count and +Inf always agree.
  histogram.histogram.sample_count = cumulative;
  histogram.histogram.sample_sum = s.latenessSumSeconds;
  lateness.metric.push_back(std::move(histogram));
  out.push_back(std::move(lateness));
  // Process families come last; when /proc cannot be read only the build information is among
  // them.
  for (MetricFamily& f : processFamilies()) out.push_back(std::move(f));
  return out;
}
