#pragma once
// DpIdentification: the project's naming authority; here only the default system is asked for.
#include "PvssTypes.h"

class DpIdentification {
 public:
  // The system this manager belongs to (1, named "System1" unless the datapoint file names it).
  static SystemNumType getDefaultSystem();
};
