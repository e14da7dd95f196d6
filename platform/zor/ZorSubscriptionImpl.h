#pragma once
// Internal: the library's side of one subscription. Owned by its factory through shared pointers; the
// delivery thread keeps it alive while events about it are queued, also after destroySubscription.
#include <cstring>
#include <memory>
#include <string>

#include "ZorCallbackGuard.h"
#include "ZorSubscription.h"
#include "ZorSubscriptionListener.h"
#include "ZorTransport.h"

class ZorFactoryImpl;

class ZorSubscriptionImpl final : public ZorSubscription, public std::enable_shared_from_this<ZorSubscriptionImpl> {
 public:
  ZorSubscriptionImpl(ZorFactoryImpl& factory, std::string publication, ZorSubscriptionListener* listener)
      : factory(factory), publication(std::move(publication)), listener(listener) {}
  ~ZorSubscriptionImpl() override = default;

  void requestResend() override;
  const char* getPublicationName() const override { return publication.c_str(); }

  // Constant after construction.
  ZorFactoryImpl& factory;
  const std::string publication;
  ZorSubscriptionListener* const listener;

  // Closed by destroySubscription; entered around every listener call.
  ZorCallbackGuard guard;

  // Delivery thread only: what the listener was last told.
  bool connectedNotified = false;
  // Since the last connection change; null before the first message and after the publication was removed.
  ZorPayload lastDelivered;

  // The same message again with no connection change between (a broker's retained copy after the
  // cached one, a publisher's republication after a reconnect): not delivered, so a listener never
  // writes one value twice.
  bool hasReceived(const ZorPayload& payload) const {
    return lastDelivered && lastDelivered.size() == payload.size() &&
           (lastDelivered.data() == payload.data() || std::memcmp(lastDelivered.data(), payload.data(), payload.size()) == 0);
  }
};
