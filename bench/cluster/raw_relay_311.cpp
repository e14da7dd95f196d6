// raw_relay_311: the raw baseline of the cluster benchmark. A process between two topics of a
// broker (MQTT 3.1.1, which a cluster node takes) that does with plain libmosquitto what zorbridge does in the middle of the loop:
// receive every message of one topic and publish its payload, retained at QoS 1, on another.
//
//   raw_relay_311 PORT IN_TOPIC OUT_TOPIC     (ends on SIGTERM or SIGINT)
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::atomic<bool> stopping{false};
void onSignal(int) { stopping = true; }

struct Relay {
  std::string in, out;
  mosquitto* client = nullptr;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: raw_relay_311 PORT IN_TOPIC OUT_TOPIC\n");
    return 2;
  }
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  mosquitto_lib_init();
  Relay relay{argv[2], argv[3]};
  relay.client = mosquitto_new("raw-relay-311", true, &relay);  // a cluster node needs a client id
  mosquitto_int_option(relay.client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(relay.client, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_message_callback_set(relay.client, [](mosquitto* m, void* o, const mosquitto_message* message) {
    auto* r = static_cast<Relay*>(o);
    mosquitto_publish(m, nullptr, r->out.c_str(), message->payloadlen, message->payload, 1, true);
  });
  mosquitto_connect_callback_set(relay.client, [](mosquitto* m, void* o, int rc) {
    if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<Relay*>(o)->in.c_str(), 1);
  });
  if (mosquitto_connect(relay.client, "127.0.0.1", std::atoi(argv[1]), 10) != MOSQ_ERR_SUCCESS) {
    fprintf(stderr, "raw_relay_311: cannot connect to 127.0.0.1:%s\n", argv[1]);
    return 1;
  }
  while (!stopping) mosquitto_loop(relay.client, 100, 1);
  mosquitto_disconnect(relay.client);
  mosquitto_destroy(relay.client);
  mosquitto_lib_cleanup();
  return 0;
}
