#pragma once
// `GET /health` beside /metrics, for a load balancer or a service check: 200 "ok" while the broker is
// connected and every configured list has been applied at least once, 503 with a one-line reason
// otherwise. A list that is not configured (its side off) is not waited for.
//
// Thread: the endpoint's threads call answerHealthRequest; it reads only the metrics' atomics and
// settings fixed before the endpoint started.
#include <string>

#include "core/Metrics.h"

struct mg_connection;

struct Health {
  bool ok;
  std::string reason;  // "ok", or what is missing ("broker not connected; client list zorClients not applied yet")
};

Health healthOf(const metrics::Snapshot& now, const std::string& clientList, const std::string& publicationList);

// The endpoint's hook for every request: answers /health, leaves every other path to the metrics
// (returns 0 for them).
int answerHealthRequest(mg_connection* connection);
