/*
 * Reads the bridge's "zor" section of the PVSS configuration file into the static settings of
 * ZorApiResources, whose definitions here hold the defaults. init offers each section first to
 * readSection and then to PVSS's general reader, and stops when neither reads on. Each value
 * passes a small parser; a value that fails is recorded as a problem naming its entry and leaves
 * the setting as it was.
 */
#include "core/ZorApiResources.h"

#include <Resources.h>
#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

CharString ZorApiResources::clientSourceName("");
CharString ZorApiResources::pubSourceName("");
CharString ZorApiResources::publisherName("PVSSApiManager_PublisherNameMissing");
int ZorApiResources::metricsPort = 0;
CharString ZorApiResources::metricsAddress("127.0.0.1");
double ZorApiResources::staleTimeout = 0;
bool ZorApiResources::publishInitialValues = false;
bool ZorApiResources::timeStamps = false;
bool ZorApiResources::lifecycleMessages = true;

namespace {

// The whole text must parse as base 10 within 0..65535: "80x" and "70000" both fail, and `port` is
// written only on success.
bool readPort(const std::string& text, int& port) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || value < 0 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

// Accepts only a finite, non-negative number filling the whole text, so "inf", "nan" and "-1"
// fail; `seconds` is untouched on failure.
bool readSeconds(const std::string& text, double& seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value) || value < 0) return false;
  seconds = value;
  return true;
}

// Case-insensitive. Both matching branches return true: the assignment sets `on`, and the second
// negates false. A word in neither list returns false and leaves `on` unchanged.
bool readSwitch(const CharString& text, bool& on) {
  for (const char* word : {"1", "true", "yes", "on"})
    if (text.icmp(word) == 0) return on = true;
  for (const char* word : {"0", "false", "no", "off"})
    if (text.icmp(word) == 0) return !(on = false);
  return false;
}

// The buffer is sized for an IPv6 address, the larger of the two that inet_pton may write.
bool isAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return text == "localhost" || inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Prefixes the position of the entry being read, so the operator can find it in the file.
void problem(const std::string& what) { Resources::addProblem(Resources::whereEntry() + what); }

}  // namespace

void ZorApiResources::init(int& argc, char** argv) {
  Resources::begin(argc, argv);
  // The body is empty because each call does its own reading; the loop repeats while either reader
  // returns true.
  while (readSection() || Resources::generalSection()) {
  }
  Resources::end(argc, argv);
}

bool ZorApiResources::readSection() {
  if (!Resources::isSection("zor")) return false;

  Resources::getNextEntry();
  while (Resources::cfgState == CFG_OK) {
    // A fresh text, so that an empty value replaces an earlier one as well.
    CharString value("");
    Resources::cfgStream >> value;
    const CharString& key = Resources::keyWord;
    const std::string text = value.str();
    if (key.icmp("clientDPList") == 0) {
      clientSourceName = value;
    } else if (key.icmp("pubDPList") == 0) {
      pubSourceName = value;
    } else if (key.icmp("publisherName") == 0) {
      publisherName = value;
    } else if (key.icmp("metricsAddress") == 0) {
      // Neither "localhost" nor an IPv4 address contains ':', so the find below singles out IPv6
      // addresses.
      if (!isAddress(text))
        problem("metricsAddress '" + text + "' is not an IP address");
      else if (text.find(':') != std::string::npos)
        problem("metricsAddress '" + text + "' is an IPv6 address; the metrics endpoint listens on IPv4 only");
      else
        metricsAddress = value;
    } else if (key.icmp("metricsPort") == 0) {
      if (!readPort(text, metricsPort)) problem("metricsPort '" + text + "' is not a port number (0..65535, 0: off)");
    } else if (key.icmp("staleTimeout") == 0) {
      double seconds = 0;
      // For example, 0.0005 is refused below, while 0.002 is kept and later becomes 2 ms.
      if (!readSeconds(text, seconds)) {
        problem("staleTimeout '" + text + "' is not a number of seconds (0: off)");
      } else if (seconds > 0 && seconds < 0.001) {
        // It counts in whole milliseconds: less would silently be off.
        problem("staleTimeout '" + text + "' is below 1 ms (0: off)");
      } else {
        staleTimeout = seconds;
      }
    } else if (key.icmp("publishInitialValues") == 0) {
      if (!readSwitch(value, publishInitialValues))
        problem("publishInitialValues '" + text + "' is neither true nor false (true/false, yes/no, on/off, 1/0)");
    } else if (key.icmp("timeStamps") == 0) {
      if (!readSwitch(value, timeStamps))
        problem("timeStamps '" + text + "' is neither true nor false (true/false, yes/no, on/off, 1/0)");
    } else if (key.icmp("lifecycleMessages") == 0) {
      if (!readSwitch(value, lifecycleMessages))
        problem("lifecycleMessages '" + text + "' is neither true nor false (true/false, yes/no, on/off, 1/0)");
    } else {
      problem("unknown key '" + key.str() +
              "' in section [zor] (known: clientDPList, pubDPList, publisherName, metricsPort, metricsAddress, "
              "staleTimeout, publishInitialValues, timeStamps, lifecycleMessages)");
    }
    Resources::getNextEntry();
  }
  // True unless the reader has reached the end of the file, so init goes on with the section that
  // follows.
  return Resources::cfgState != CFG_EOF;
}
