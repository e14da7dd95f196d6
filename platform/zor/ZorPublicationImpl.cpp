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
    : factory(factory), publication(std::move(publication)), handler(handler), epochNanos(nowNanos()) {
  ZorData empty;
  ZorWireFormat::encodeFields(empty, lastFields_);
}

void ZorPublicationImpl::publish(ZorData& data, const ZorTimestamp& timestamp) {
  publishWithQuality(data, timestamp, ZorQuality::Good, nullptr);
}

void ZorPublicationImpl::publishWithQuality(ZorData& data, const ZorTimestamp& timestamp, int quality,
                                            const char* reason) {
  if (quality < ZorQuality::Bad || quality > ZorQuality::Uncertain) {
    throw ZorException("quality " + std::to_string(quality) + " cannot be published on '" + publication +
                       "' (0, 1 or 2)");
  }
  std::string fields;
  ZorWireFormat::encodeFields(data, fields);
  std::lock_guard<std::mutex> lock(sendMutex_);
  lastFields_.swap(fields);
  sendLocked(quality, timestamp, reason);
}

void ZorPublicationImpl::markInvalid(const char* reason) {
  ZorTimestamp now;
  now.setCurrentTime();
  std::lock_guard<std::mutex> lock(sendMutex_);
  sendLocked(ZorQuality::Bad, now, reason);
}

void ZorPublicationImpl::announce() {
  ZorTimestamp now;
  now.setCurrentTime();
  std::lock_guard<std::mutex> lock(sendMutex_);
  sendLocked(ZorQuality::NoValue, now, nullptr);
}

void ZorPublicationImpl::sendLocked(int quality, const ZorTimestamp& timestamp, const char* reason) {
  ZorMessageHeader header;
  header.quality = quality;
  header.timestampNanos = timestamp.getAsNanos();
  header.epochNanos = epochNanos;
  header.publisher = factory.publisherId();
  header.reason = reason ? reason : "";
  auto payload = std::make_shared<std::string>();
  ZorWireFormat::encodeMessage(header, lastFields_, *payload);
  factory.send(publication, std::move(payload));
}
