#include <cstdlib>

#include "ZorBrokerSettings.h"
#include "ZorFactory.h"
#include "ZorFactoryImpl.h"

ZorFactory* Zor::create(const char* publisherName) { return create(publisherName, std::getenv("ZOR_BROKER")); }

ZorFactory* Zor::create(const char* publisherName, const char* broker) {
  return new ZorFactoryImpl(publisherName, ZorBrokerSettings::fromEnvironment(broker));
}
