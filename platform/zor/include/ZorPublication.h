#pragma once
#include "ZorData.h"
#include "ZorTimestamp.h"

// One publication of this process, made by ZorFactory::createPublication and released only through
// ZorFactory::destroyPublication. The latest message is retained: a subscriber that comes later gets it
// at once. Thread-safe; messages of one publication reach subscribers in the order of these calls.
class ZorPublication {
 public:
  virtual const char* getPublicationName() = 0;
  // Publishes every field of `data` with good quality (1) and the given time stamp. The data object's
  // own quality, time stamp and reason are not used; `data` is not kept.
  virtual void publish(ZorData& data, const ZorTimestamp& timestamp) = 0;
  // Publishes bad quality (0) with the reason, the current time, and the fields last published (none
  // when nothing was published yet). A null reason is sent as "".
  virtual void markInvalid(const char* reason) = 0;

  // Beyond what the bridge calls: publishes with quality 0, 1 or 2 (uncertain); another quality throws
  // ZorException. The reason is sent with the message (null: "").
  virtual void publishWithQuality(ZorData& data, const ZorTimestamp& timestamp, int quality,
                                  const char* reason = nullptr) = 0;

 protected:
  virtual ~ZorPublication() = default;
};
