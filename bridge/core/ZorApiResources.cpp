#include "core/ZorApiResources.h"

#include <Resources.h>

CharString ZorApiResources::clientSourceName("");
CharString ZorApiResources::pubSourceName("");
CharString ZorApiResources::publisherName("PVSSApiManager_PublisherNameMissing");

void ZorApiResources::init(int& argc, char** argv) {
  Resources::begin(argc, argv);
  while (readSection() || Resources::generalSection()) {
  }
  Resources::end(argc, argv);
}

bool ZorApiResources::readSection() {
  if (!Resources::isSection("zor")) return false;

  Resources::getNextEntry();
  while (Resources::cfgState == CFG_OK) {
    CharString* setting = nullptr;
    if (Resources::keyWord.icmp("clientDPList") == 0)
      setting = &clientSourceName;
    else if (Resources::keyWord.icmp("pubDPList") == 0)
      setting = &pubSourceName;
    else if (Resources::keyWord.icmp("publisherName") == 0)
      setting = &publisherName;
    if (setting) {
      // A fresh text, so that an empty value replaces an earlier one as well.
      CharString value("");
      Resources::cfgStream >> value;
      *setting = value;
    }
    Resources::getNextEntry();
  }
  return Resources::cfgState != CFG_EOF;
}
