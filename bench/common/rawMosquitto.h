#pragma once
// The raw-transport baseline that the MQTT benchmarks measure against: plain libmosquitto, one client
// publishing QoS 1 messages and another receiving them, through the same broker.
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

// Two plain libmosquitto clients (MQTT 5 unless told otherwise): `sub` (its callbacks get `owner`) and
// `pub`. Set the callbacks, then start(). As a member, declare it after what its callbacks touch: its
// destructor ends their threads.
struct RawClients {
  RawClients(void* owner, bool noDelay, int protocol = MQTT_PROTOCOL_V5)
      : sub(mosquitto_new(nullptr, true, owner)), pub(mosquitto_new(nullptr, true, nullptr)) {
    for (mosquitto* m : {sub, pub}) {
      mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, protocol);
      if (noDelay) mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    }
  }
  RawClients(const RawClients&) = delete;
  RawClients& operator=(const RawClients&) = delete;
  ~RawClients() {
    if (started) {
      mosquitto_disconnect(sub);
      mosquitto_disconnect(pub);
      mosquitto_loop_stop(sub, false);
      mosquitto_loop_stop(pub, false);
    }
    mosquitto_destroy(sub);
    mosquitto_destroy(pub);
  }

  // Connects both to the broker on 127.0.0.1:`port` and starts their threads; false when either failed.
  bool start(int port) { return start(port, port); }
  // The same with `pub` and `sub` on two nodes of a cluster.
  bool start(int pubPort, int subPort) {
    started = mosquitto_connect(sub, "127.0.0.1", subPort, 10) == MOSQ_ERR_SUCCESS &&
              mosquitto_connect(pub, "127.0.0.1", pubPort, 10) == MOSQ_ERR_SUCCESS;
    if (started) {
      mosquitto_loop_start(sub);
      mosquitto_loop_start(pub);
    }
    return started;
  }

  mosquitto* const sub;
  mosquitto* const pub;
  bool started = false;
};

// Messages per second for `messages` copies of `payload` on `topic`, or 0 when they did not all arrive
// within two minutes (`who` names the benchmark in that message).
inline double rawMosquittoRate(int port, long messages, const std::string& payload, const char* topic,
                               const char* who) {
  struct Receiver {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<long> count{0};
    long target = 0;
    bool subscribed = false;
  } rx;
  rx.target = messages;
  RawClients clients(&rx, false);
  mosquitto_message_callback_set(clients.sub, [](mosquitto*, void* o, const mosquitto_message*) {
    auto* r = static_cast<Receiver*>(o);
    if (++r->count == r->target) {
      std::lock_guard<std::mutex> lock(r->m);
      r->cv.notify_all();
    }
  });
  mosquitto_subscribe_callback_set(clients.sub, [](mosquitto*, void* o, int, int, const int*) {
    auto* r = static_cast<Receiver*>(o);
    std::lock_guard<std::mutex> lock(r->m);
    r->subscribed = true;
    r->cv.notify_all();
  });
  double rate = 0;
  if (clients.start(port)) {
    mosquitto_subscribe(clients.sub, nullptr, topic, 1);
    std::unique_lock<std::mutex> lock(rx.m);
    if (rx.cv.wait_for(lock, std::chrono::seconds(10), [&] { return rx.subscribed; })) {
      lock.unlock();
      const auto t0 = std::chrono::steady_clock::now();
      for (long i = 0; i < messages; ++i)
        mosquitto_publish(clients.pub, nullptr, topic, static_cast<int>(payload.size()), payload.data(), 1, false);
      lock.lock();
      if (rx.cv.wait_for(lock, std::chrono::seconds(120), [&] { return rx.count.load() >= messages; }))
        rate = messages / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      else
        fprintf(stderr, "%s: raw: only %ld of %ld messages arrived\n", who, rx.count.load(), messages);
    }
  }
  return rate;
}
