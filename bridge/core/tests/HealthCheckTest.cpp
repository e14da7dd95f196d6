/*
 * Checks healthOf over a table of metric snapshots. Each case sets the broker counter and the two
 * list-application counters, and names the configured client and publication lists, where an empty
 * name means that side is off. The exact reason text must match, and ok must be true only when
 * that text is "ok"; the last case shows every failure joined by "; " in broker, client,
 * publication order.
 */
#include "core/HealthCheck.h"

#include <gtest/gtest.h>

namespace {

TEST(HealthCheck, okOnlyWithTheBrokerAndEveryConfiguredListApplied) {
  struct Case {
    // A count above one still passes, as the third case's 2 shows.
    uint64_t broker, clientApplied, publicationApplied;
    const char* clientList;
    const char* publicationList;
    const char* reason;
  } cases[] = {
      {1, 1, 1, "zorClients", "zorPublications", "ok"},
      {1, 0, 0, "", "", "ok"},  // both sides off: nothing to wait for
      {1, 0, 2, "", "zorPublications", "ok"},
      {0, 1, 1, "zorClients", "zorPublications", "broker not connected"},
      {1, 0, 1, "zorClients", "zorPublications", "client list zorClients not applied yet"},
      {0, 0, 0, "zorClients", "zorPublications",
       "broker not connected; client list zorClients not applied yet; publication list zorPublications not applied yet"},
  };
  for (const Case& c : cases) {
    metrics::Snapshot now{};
    now.brokerConnected = c.broker;
    now.clientListApplications = c.clientApplied;
    now.publicationListApplications = c.publicationApplied;
    const Health health = healthOf(now, c.clientList, c.publicationList);
    EXPECT_EQ(health.reason, c.reason);
    EXPECT_EQ(health.ok, std::string(c.reason) == "ok") << c.reason;
  }
}

}  // namespace
