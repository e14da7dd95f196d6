#pragma once

// One subscription to one publication, made by ZorFactory::createSubscription and released only through
// ZorFactory::destroySubscription. Callable from any thread, including from inside a listener.
class ZorSubscription {
 public:
  // Delivers the current value of the publication again through handleMessage, on the library's
  // thread; nothing happens when no value has been received yet.
  virtual void requestResend() = 0;

  // Beyond what the bridge calls.
  virtual const char* getPublicationName() const = 0;

 protected:
  virtual ~ZorSubscription() = default;
};
