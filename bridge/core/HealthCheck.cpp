/*
 * Serves /health through civetweb. answerHealthRequest accepts only that URI, takes a metrics
 * snapshot and passes it, with both configured list names, to healthOf. healthOf names every unmet
 * condition. A side that is off, with an empty list name, never needs to have been applied.
 */
#include "core/HealthCheck.h"

#include <civetweb.h>

#include <cstring>
#include <string>

#include "core/ZorApiResources.h"

Health healthOf(const metrics::Snapshot& now, const std::string& clientList, const std::string& publicationList) {
  std::string missing;
  const auto add = [&missing](const std::string& what) { missing += (missing.empty() ? "" : "; ") + what; };
  // Example: broker down, and client list L configured but never applied, gives "broker not
  // connected; client list L not applied yet" and status 503.
  if (now.brokerConnected == 0) add("broker not connected");
  if (!clientList.empty() && now.clientListApplications == 0) add("client list " + clientList + " not applied yet");
  if (!publicationList.empty() && now.publicationListApplications == 0)
    add("publication list " + publicationList + " not applied yet");
  return missing.empty() ? Health{true, "ok"} : Health{false, missing};
}

namespace {
// A plain-text answer of one line; civetweb adds the date and the connection header.
int answer(mg_connection* connection, int status, const std::string& line) {
  const std::string body = line + "\n";
  const std::string length = std::to_string(body.size());
  mg_response_header_start(connection, status);
  mg_response_header_add(connection, "Content-Type", "text/plain; charset=utf-8", -1);
  mg_response_header_add(connection, "Cache-Control", "no-store", -1);
  // With the length given, a client can read the body without waiting for the connection to close.
  mg_response_header_add(connection, "Content-Length", length.c_str(), -1);
  mg_response_header_send(connection);
  mg_write(connection, body.data(), body.size());
  return status;
}
}  // namespace

int answerHealthRequest(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  // Any other URI returns 0 and is not answered here.
  if (!request || !request->local_uri || std::strcmp(request->local_uri, "/health") != 0) return 0;
  if (std::strcmp(request->request_method, "GET") != 0) return answer(connection, 405, "only GET");
  const Health health = healthOf(metrics::snapshot(), ZorApiResources::getClientSourceName().str(),
                                 ZorApiResources::getPubSourceName().str());
  return answer(connection, health.ok ? 200 : 503, health.reason);
}
