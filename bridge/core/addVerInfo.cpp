#include "core/addVerInfo.h"

#include <Resources.h>

#include <cstdio>

namespace {
const AddVersionInfo addVersionInfo;
}  // namespace

const char* AddVersionInfo::versionText() {
  // Built on first use, so it is ready whichever static initialiser asks first.
  static const struct Text {
    char text[80];
    Text() { std::snprintf(text, sizeof text, "%s %s linked at %s", "3.0", "", __DATE__ " " __TIME__); }
  } version;
  return version.text;
}

AddVersionInfo::AddVersionInfo() { Resources::addVersionInfo(versionText()); }
