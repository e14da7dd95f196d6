#pragma once
// Registers the bridge's version text with PVSS. One static instance exists (addVerInfo.cpp); its
// construction during static initialisation, before main, does the registration.

class AddVersionInfo {
 public:
  AddVersionInfo();

  // "3.0  linked at <build date and time>", the build date as "Feb  8 2005 17:34:47".
  static const char* versionText();
};
