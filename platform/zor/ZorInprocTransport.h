#pragma once
// Internal: the transport of "inproc:", over a ZorInprocBus of this process. Always connected. Like
// the MQTT transport it does not hand a factory its own messages back; the factory feeds them itself.
#include <string>

#include "ZorInprocBus.h"
#include "ZorTransport.h"

class ZorInprocTransport final : public ZorTransport {
 public:
  ZorInprocTransport(const std::string& busName, std::string publisherId)
      : bus_(ZorInprocBus::get(busName)), publisherId_(std::move(publisherId)), description_("inproc:" + busName) {}

  const char* description() const override { return description_.c_str(); }
  void start(ZorTransportSink& sink) override {
    sink_ = &sink;
    bus_.attach(publisherId_, sink_);
  }
  void stop() override {
    if (sink_) bus_.detach(publisherId_, sink_);
    sink_ = nullptr;
  }
  void subscribeData(const std::string& publication) override { bus_.subscribe(publication, sink_); }
  void unsubscribeData(const std::string& publication) override { bus_.unsubscribe(publication, sink_); }
  void watchPublisher(const std::string& id) override { bus_.watch(id, sink_); }
  void unwatchPublisher(const std::string& id) override { bus_.unwatch(id, sink_); }
  void publishRetained(const std::string& publication, ZorPayload payload) override {
    bus_.publish(publication, std::move(payload), sink_);
  }
  // Nothing is lost in one process.
  void refetch(const std::string&) override {}
  void removeRetained(const std::string& publication) override { bus_.publish(publication, nullptr, sink_); }
  bool deliversOwnMessages() const override { return false; }
  bool waitConnected(int) override { return true; }
  unsigned long connectionCount() const override { return 1; }
  bool flush(int) override { return true; }

 private:
  ZorInprocBus& bus_;
  const std::string publisherId_;
  const std::string description_;
  // Set by start, cleared by stop; both on the factory's constructing/destroying thread.
  ZorTransportSink* sink_ = nullptr;
};
