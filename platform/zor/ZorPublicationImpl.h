#pragma once
// Internal: the library's side of one publication. Owned by its factory through shared pointers.
#include <cstdint>
#include <memory>
#include <AnnotatedMutex.h>
#include <string>

#include "ZorCallbackGuard.h"
#include "ZorPublication.h"
#include "ZorPublicationErrorHandler.h"
#include "ZorTransport.h"

class ZorFactoryImpl;

class ZorPublicationImpl final : public ZorPublication, public std::enable_shared_from_this<ZorPublicationImpl> {
 public:
  ZorPublicationImpl(ZorFactoryImpl& factory, std::string publication, ZorPublicationErrorHandler* handler);
  ~ZorPublicationImpl() override = default;

  const char* getPublicationName() override { return publication.c_str(); }
  void publish(ZorData& data, const ZorTimestamp& timestamp) override;
  void markInvalid(const char* reason) override;
  void publishWithQuality(ZorData& data, const ZorTimestamp& timestamp, int quality, const char* reason) override;

  // Sends the "exists, no value yet" message (quality -1); called once by the factory after creation.
  void announce();
  // The last message sent (null before announce); any thread.
  ZorPayload latestMessage();
  // Sends the last message again, to take the publication's retained place back from a message that
  // is not ours. Serialised with publishing, so it never overtakes a newer value.
  void restoreRetained();

  // Constant after construction.
  ZorFactoryImpl& factory;
  const std::string publication;
  ZorPublicationErrorHandler* const handler;
  // When the publication was made; sent with every message.
  const int64_t epochNanos;

  // Closed by destroyPublication; entered around every handler call.
  ZorCallbackGuard guard;

  // Delivery thread only: the other publisher already reported to the handler.
  std::string reportedRival;

 private:
  // A new message with this header and, when `data` is null, the fields of the last one.
  void sendLocked(int quality, const ZorTimestamp& timestamp, const char* reason, ZorData* data)
      REQUIRES(sendMutex_);

  // Serialises sends so that messages leave in call order; guards the two below.
  Mutex sendMutex_;
  // The last message sent and where its fields part starts; markInvalid sends those fields again.
  ZorPayload lastMessage_ GUARDED_BY(sendMutex_);
  size_t lastFieldsOffset_ GUARDED_BY(sendMutex_) = 0;
};
