// raw_relay: the raw baseline of the end-to-end benchmark. A process between two topics of a
// mosquitto broker that does with plain libmosquitto what zorbridge does in the middle of the loop:
// receive every message of one topic and publish its payload, retained at QoS 1, on another.
//
//   raw_relay PORT IN_TOPIC OUT_TOPIC [3.1.1]     (ends on SIGTERM or SIGINT)
// MQTT 5 unless 3.1.1 is asked for (a cluster node takes only that).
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
  const bool v311 = argc == 5 && std::string(argv[4]) == "3.1.1";
  if (argc != 4 && !v311) {
    fprintf(stderr, "usage: raw_relay PORT IN_TOPIC OUT_TOPIC [3.1.1]\n");
    return 2;
  }
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  mosquitto_lib_init();
  Relay relay{argv[2], argv[3]};
  relay.client = mosquitto_new("raw-relay", true, &relay);  // a cluster node needs a client id
  mosquitto_int_option(relay.client, MOSQ_OPT_PROTOCOL_VERSION, v311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
  mosquitto_int_option(relay.client, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_message_callback_set(relay.client, [](mosquitto* m, void* o, const mosquitto_message* message) {
    auto* r = static_cast<Relay*>(o);
    mosquitto_publish(m, nullptr, r->out.c_str(), message->payloadlen, message->payload, 1, true);
  });
  mosquitto_connect_callback_set(relay.client, [](mosquitto* m, void* o, int rc) {
    if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<Relay*>(o)->in.c_str(), 1);
  });
  if (mosquitto_connect(relay.client, "127.0.0.1", std::atoi(argv[1]), 10) != MOSQ_ERR_SUCCESS) {
    fprintf(stderr, "raw_relay: cannot connect to 127.0.0.1:%s\n", argv[1]);
    return 1;
  }
  while (!stopping) mosquitto_loop(relay.client, 100, 1);
  mosquitto_disconnect(relay.client);
  mosquitto_destroy(relay.client);
  mosquitto_lib_cleanup();
  return 0;
}
