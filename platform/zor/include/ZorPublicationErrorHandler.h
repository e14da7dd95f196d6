#pragma once
#include "ZorException.h"

class ZorPublication;

// Implemented by the application; told of errors of one publication found on the library's threads,
// such as a second publisher of the same publication name. Called on a library thread, under the same
// rules as ZorSubscriptionListener (no library lock held; not called after destroyPublication returns).
class ZorPublicationErrorHandler {
 public:
  virtual ~ZorPublicationErrorHandler() = default;
  virtual void handleException(ZorPublication* publication, ZorException& exception) = 0;
};
