/*
 * Publishes one publication's messages through its factory. Every send path takes sendMutex_ and
 * calls sendLocked. sendLocked encodes a header and a fields part, keeps the result as the latest
 * message together with the offset of its fields, and hands it to the factory. markInvalid sends
 * the latest message's fields again under a Bad header. restoreRetained resends the latest message
 * unchanged.
 */
#include "ZorPublicationImpl.h"

#include "ZorFactoryImpl.h"
#include "ZorWireFormat.h"

namespace {
int64_t nowNanos() {
  ZorTimestamp t;
  t.setCurrentTime();
  return t.getAsNanos();
}
}  // namespace

ZorPublicationImpl::ZorPublicationImpl(ZorFactoryImpl& factory, std::string publication,
                                       ZorPublicationErrorHandler* handler)
    : factory(factory), publication(std::move(publication)), handler(handler), epochNanos(nowNanos()) {}

void ZorPublicationImpl::publish(ZorData& data, const ZorTimestamp& timestamp) {
  publishWithQuality(data, timestamp, ZorQuality::Good, nullptr);
}

void ZorPublicationImpl::publishWithQuality(ZorData& data, const ZorTimestamp& timestamp, int quality,
                                            const char* reason) {
  // Only Bad, Good and Uncertain pass here; NoValue (-1) is rejected, since announce sends it.
  if (quality < ZorQuality::Bad || quality > ZorQuality::Uncertain) {
    throw ZorException("quality " + std::to_string(quality) + " cannot be published on '" + publication +
                       "' (0, 1 or 2)");
  }
  MutexLock lock(sendMutex_);
  sendLocked(quality, timestamp, reason, &data);
}

void ZorPublicationImpl::markInvalid(const char* reason) {
  ZorTimestamp now;
  now.setCurrentTime();
  MutexLock lock(sendMutex_);
  sendLocked(ZorQuality::Bad, now, reason, nullptr);
}

void ZorPublicationImpl::announce() {
  ZorTimestamp now;
  now.setCurrentTime();
  MutexLock lock(sendMutex_);
  // The empty object encodes as a fields part with count 0, so the announcement carries no fields.
  ZorData empty;
  sendLocked(ZorQuality::NoValue, now, nullptr, &empty);
}

ZorPayload ZorPublicationImpl::latestMessage() {
  MutexLock lock(sendMutex_);
  return lastMessage_;
}

void ZorPublicationImpl::restoreRetained() {
  MutexLock lock(sendMutex_);
  if (lastMessage_) factory.resendRetained(publication, lastMessage_);
}

void ZorPublicationImpl::sendLocked(int quality, const ZorTimestamp& timestamp, const char* reason, ZorData* data) {
  ZorMessageHeader header;
  header.quality = quality;
  header.timestampNanos = timestamp.getAsNanos();
  header.epochNanos = epochNanos;
  header.publisher = factory.publisherId();
  // A null reason goes on the wire as an empty text.
  header.reason = reason ? reason : "";
  // Encoded in a buffer this thread keeps, then copied once into the shared message.
  thread_local std::string buffer;
  buffer.clear();
  ZorWireFormat::encodeHeader(header, buffer);
  const size_t fieldsOffset = buffer.size();
  if (data) {
    ZorWireFormat::encodeFields(*data, buffer);
  } else if (lastMessage_) {
    // Without new data, the fields part of the last message is copied from its stored offset, so
    // an invalid marking keeps the last values.
    buffer.append(lastMessage_.data() + lastFieldsOffset_, lastMessage_.size() - lastFieldsOffset_);
  } else {
    ZorData empty;
    ZorWireFormat::encodeFields(empty, buffer);
  }
  ZorPayload message = ZorPayload::copyOf(buffer);
  lastMessage_ = message;
  // The offset was taken before the fields were appended, so it marks where this message's fields
  // start for the next send without data.
  lastFieldsOffset_ = fieldsOffset;
  factory.send(publication, std::move(message));
}
