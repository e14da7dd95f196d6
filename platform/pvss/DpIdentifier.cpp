/*
 * Formats the six numbers as system:dp.element:config.detail.attribute, for example (1,7,0,0,0,0)
 * gives "1:7.0:0.0.0".
 */
#include "DpIdentifier.h"

std::string DpIdentifier::toString() const {
  return std::to_string(system_) + ":" + std::to_string(dp_) + "." + std::to_string(element_) + ":" +
         std::to_string(config_) + "." + std::to_string(detail_) + "." + std::to_string(attribute_);
}

#include "DpIdentification.h"

SystemNumType DpIdentification::getDefaultSystem() { return 1; }
