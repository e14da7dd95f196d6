/*
 * Builds a factory from a publisher name and broker settings, and passes a log line sink on to
 * ZorLog.
 */
#include <cstdlib>

#include "ZorBrokerSettings.h"
#include "ZorFactory.h"
#include "ZorFactoryImpl.h"
#include "ZorLog.h"

// An unset ZOR_BROKER gives null, which fromEnvironment turns into the default address.
ZorFactory* Zor::create(const char* publisherName) { return create(publisherName, std::getenv("ZOR_BROKER")); }

ZorFactory* Zor::create(const char* publisherName, const char* broker) {
  return new ZorFactoryImpl(publisherName, ZorBrokerSettings::fromEnvironment(broker));
}

ZorLineSink* Zor::setLineSink(ZorLineSink* sink) { return ZorLog::setSink(sink); }
