#include "core/HealthCheck.h"

#include <civetweb.h>

#include <cstring>

#include "core/ZorApiResources.h"

Health healthOf(const metrics::Snapshot& now, const std::string& clientList, const std::string& publicationList) {
  std::string missing;
  const auto add = [&missing](const std::string& what) { missing += (missing.empty() ? "" : "; ") + what; };
  if (now.brokerConnected == 0) add("broker not connected");
  if (!clientList.empty() && now.clientListApplications == 0) add("client list " + clientList + " not applied yet");
  if (!publicationList.empty() && now.publicationListApplications == 0)
    add("publication list " + publicationList + " not applied yet");
  return missing.empty() ? Health{true, "ok"} : Health{false, missing};
}

int answerHealthRequest(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  if (!request || !request->local_uri || std::strcmp(request->local_uri, "/health") != 0) return 0;
  if (std::strcmp(request->request_method, "GET") != 0) {
    mg_send_http_error(connection, 405, "only GET\n");
    return 405;
  }
  const Health health = healthOf(metrics::snapshot(), ZorApiResources::getClientSourceName().str(),
                                 ZorApiResources::getPubSourceName().str());
  if (!health.ok) {
    mg_send_http_error(connection, 503, "%s\n", health.reason.c_str());
    return 503;
  }
  const std::string body = health.reason + "\n";
  mg_send_http_ok(connection, "text/plain; charset=utf-8", static_cast<long long>(body.size()));
  mg_write(connection, body.data(), body.size());
  return 200;
}
