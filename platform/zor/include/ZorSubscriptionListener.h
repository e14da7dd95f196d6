#pragma once
#include "ZorData.h"
#include "ZorException.h"

class ZorSubscription;

// Implemented by the application; receives what happens to one subscription.
//
// Called on a thread of the library (one delivery thread per factory), never on a thread of the
// caller, and never while the library holds a lock that a call back into the library would need: a
// listener may create and destroy subscriptions and publications, its own subscription included.
// Calls for one subscription never overlap. After destroySubscription returns, the listener is not
// called again (except that destroying a subscription from inside its own callback lets that one
// callback finish). An exception thrown by a listener is reported on standard error and swallowed.
// A slow listener delays every later delivery of its factory: messages wait in memory, none is dropped.
// destroySubscription from another thread waits for a call of that subscription in progress, so it must
// not be called while holding a lock that the listener takes.
class ZorSubscriptionListener {
 public:
  virtual ~ZorSubscriptionListener() = default;
  // A data object of the publication; `data` belongs to the library and is valid during the call only.
  // Quality -1 means the publication exists but has no value yet.
  virtual void handleMessage(ZorSubscription* subscription, ZorData& data) = 0;
  // The broker connection was lost, no publisher of the publication is alive any more (the latest one
  // "stopped" or was "lost"), or the publication was destroyed. `reason` is valid during the call only.
  virtual void disconnected(ZorSubscription* subscription, char* reason) = 0;
  // The publication is reachable and a publisher of it alive; the current value follows, if there is one.
  // After an outage that is the freshest value the connection brought, never an older one.
  virtual void connected(ZorSubscription* subscription) = 0;
  // A problem that does not end the subscription, e.g. a malformed message that was dropped.
  virtual void handleException(ZorSubscription* subscription, ZorException& exception) = 0;
};
