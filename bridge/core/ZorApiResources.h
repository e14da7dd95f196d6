#pragma once
// The bridge's own section ("zor") of the PVSS configuration file: the names of the two configuration
// list DPEs and the publisher name given to the Zor library. Static only. init() runs once, on the main
// thread, before any other thread of the bridge exists; the settings are fixed after it, so any thread
// may read them afterwards.
#include <CharString.h>

class ZorApiResources {
 public:
  // Reads the command line and the configuration file: the "zor" section here, every other section
  // through PVSS's own reader. What is wrong is left in Resources::getProblems() for the caller to
  // refuse the start with.
  static void init(int& argc, char** argv);
  // Reads the section "zor" if the configuration reader stands at it. False when it does not (the
  // section is left to PVSS), or when no section follows. An unknown key or a value that cannot be
  // read is a problem (Resources::addProblem) and leaves the setting as it was.
  static bool readSection();

  static const CharString& getClientSourceName() { return clientSourceName; }
  static const CharString& getPubSourceName() { return pubSourceName; }
  static const CharString& getPublisherName() { return publisherName; }

  // Key "clientDPList": the DPE holding the client configuration list; empty by default.
  static CharString clientSourceName;
  // Key "pubDPList": the DPE holding the publication configuration list; empty by default.
  static CharString pubSourceName;
  // Key "publisherName": "PVSSApiManager_PublisherNameMissing" by default.
  static CharString publisherName;

  // Settings of our own beyond the three above.
  static int getMetricsPort() { return metricsPort; }
  static const CharString& getMetricsAddress() { return metricsAddress; }
  static double getStaleTimeout() { return staleTimeout; }
  static bool getPublishInitialValues() { return publishInitialValues; }
  static bool getTimeStamps() { return timeStamps; }
  static bool getLifecycleMessages() { return lifecycleMessages; }

  // Key "metricsPort": the port of the metrics endpoint; 0 (the default) serves no metrics.
  static int metricsPort;
  // Key "metricsAddress": the address the metrics endpoint binds to; "127.0.0.1" by default.
  static CharString metricsAddress;
  // Key "staleTimeout": seconds a connected publication may stay silent before its DPEs are marked
  // invalid; 0 (the default) never.
  static double staleTimeout;
  // Key "publishInitialValues": a group takes the values its connect answers with; off by default.
  static bool publishInitialValues;
  // Key "timeStamps": every line on standard output begins with its UTC time; off by default (the
  // option -timestamps switches it on as well).
  static bool timeStamps;
  // Key "lifecycleMessages": the "Created ..."/"Destroyed ..." lines are written; on by default (the
  // option -quiet switches them off as well). Errors are always written.
  static bool lifecycleMessages;
};
