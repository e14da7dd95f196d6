#pragma once
// Internal: the library's side of one subscription. Owned by its factory through shared pointers; the
// delivery thread keeps it alive while events about it are queued, also after destroySubscription.
#include <memory>
#include <string>

#include "ZorCallbackGuard.h"
#include "ZorSubscription.h"
#include "ZorSubscriptionListener.h"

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
};
