#include "core/ZorApiResources.h"

#include <Resources.h>

#include <cstdlib>

CharString ZorApiResources::clientSourceName("");
CharString ZorApiResources::pubSourceName("");
CharString ZorApiResources::publisherName("PVSSApiManager_PublisherNameMissing");
int ZorApiResources::metricsPort = 0;
CharString ZorApiResources::metricsAddress("127.0.0.1");
double ZorApiResources::staleTimeout = 0;
bool ZorApiResources::publishInitialValues = false;

void ZorApiResources::init(int& argc, char** argv) {
  Resources::begin(argc, argv);
  while (readSection() || Resources::generalSection()) {
  }
  Resources::end(argc, argv);
}

bool ZorApiResources::readSection() {
  if (!Resources::isSection("zor")) return false;

  CharString metricsPortText(""), staleTimeoutText(""), publishInitialValuesText("");
  Resources::getNextEntry();
  while (Resources::cfgState == CFG_OK) {
    CharString* setting = nullptr;
    if (Resources::keyWord.icmp("clientDPList") == 0)
      setting = &clientSourceName;
    else if (Resources::keyWord.icmp("pubDPList") == 0)
      setting = &pubSourceName;
    else if (Resources::keyWord.icmp("publisherName") == 0)
      setting = &publisherName;
    else if (Resources::keyWord.icmp("metricsAddress") == 0)
      setting = &metricsAddress;
    else if (Resources::keyWord.icmp("metricsPort") == 0)
      setting = &metricsPortText;
    else if (Resources::keyWord.icmp("staleTimeout") == 0)
      setting = &staleTimeoutText;
    else if (Resources::keyWord.icmp("publishInitialValues") == 0)
      setting = &publishInitialValuesText;
    if (setting) {
      // A fresh text, so that an empty value replaces an earlier one as well.
      CharString value("");
      Resources::cfgStream >> value;
      *setting = value;
    }
    Resources::getNextEntry();
  }
  if (metricsPortText.len()) metricsPort = std::atoi(metricsPortText.c_str());
  if (staleTimeoutText.len()) staleTimeout = std::atof(staleTimeoutText.c_str());
  if (publishInitialValuesText.len())
    publishInitialValues = publishInitialValuesText.icmp("1") == 0 || publishInitialValuesText.icmp("true") == 0 ||
                           publishInitialValuesText.icmp("yes") == 0 || publishInitialValuesText.icmp("on") == 0;
  return Resources::cfgState != CFG_EOF;
}
