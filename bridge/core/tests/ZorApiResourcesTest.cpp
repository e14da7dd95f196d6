// The "zor" section of the configuration file, read in-process through PVSS's configuration reader.
#include "core/ZorApiResources.h"
#include "runtime/tests/ReportCapture.h"

#include <Resources.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// One configuration text and what it must leave behind: the two list names and the publisher name
// as read, plus the control port from [simulation]. The control port shows that PVSS's own reader
// still sees the sections around [zor]; the cases with no controlPort line expect -1.
struct Case {
  const char* what;
  const char* config;
  const char* clientSourceName;
  const char* pubSourceName;
  const char* publisherName;
  int controlPort;  // shows that the sections around "zor" still reach PVSS
};

// Keys and section names match in any case, and a later value or a later [zor] section wins over
// an earlier one. A '#' after a blank starts a comment, so "pubs # publications" reads as pubs,
// but "a#b" stays whole. A key that is never set keeps the built-in default, such as the publisher
// name in the "later empty value" case.
const Case kCases[] = {
    {"no zor section", "[simulation]\ncontrolPort = 0\n", "", "", "PVSSApiManager_PublisherNameMissing", 0},
    {"no file sections at all", "", "", "", "PVSSApiManager_PublisherNameMissing", -1},
    {"all three keys", "[zor]\nclientDPList = clients.list\npubDPList = pubs.list\npublisherName = \"bridge 1\"\n",
     "clients.list", "pubs.list", "bridge 1", -1},
    {"keys in any case", "[Zor]\nCLIENTDPLIST = a\npubdplist = b\nPublisherNAME = c\n", "a", "b", "c", -1},
    {"a repeated key takes the later value",
     "[zor]\npublisherName = first\nclientDPList = one\nPUBLISHERNAME = second\nclientdplist = two\n", "two", "",
     "second", -1},
    {"comments after values, quoted or not",
     "[zor]   # the bridge\nclientDPList = \"zorClients\"   # the client list\npubDPList = pubs # publications\n"
     "publisherName = a#b\n",
     "zorClients", "pubs", "a#b", -1},
    {"a later empty value replaces an earlier one", "[zor]\nclientDPList = one\nclientDPList = \"\"\n", "", "",
     "PVSSApiManager_PublisherNameMissing", -1},
    {"zor between sections of PVSS",
     "[general]\n[zor]\npubDPList = \"System1:pubs.list\"\n[simulation]\ncontrolPort = 0\n", "", "System1:pubs.list",
     "PVSSApiManager_PublisherNameMissing", 0},
    {"zor after the simulation section, twice",
     "[simulation]\ncontrolPort = 0\n[zor]\npubDPList = p1\n[zor]\npubDPList = p2\npublisherName = n\n", "", "p2", "n",
     0},
};

// Every test writes its own file and reads it through ZorApiResources::init, which shares the
// process-wide Resources state with PVSS's reader.
class ZorApiResourcesTest : public testing::Test {
 protected:
  // First, so that it outlives everything the fixture makes.
  ReportCapture reports;

  void SetUp() override {
    // Naming the directory after the process id keeps test processes that run at the same time
    // from sharing files.
    dir = fs::temp_directory_path() / ("zorapiresources_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Resetting Resources here keeps this test's settings and problems out of the next test.
    fs::remove_all(dir);
    Resources::reset();
  }

  // Reads `config` as the process's configuration file, starting from the built-in defaults.
  void readConfig(const std::string& config) {
    // The ZorApiResources settings are process-wide statics, and a file that omits or refuses a
    // key leaves the value as it was. They are set back first so that each case starts from the
    // same state. The literals here are the values the cases expect whenever a key is absent or
    // refused.
    ZorApiResources::clientSourceName = defaults().clientSourceName;
    ZorApiResources::pubSourceName = defaults().pubSourceName;
    ZorApiResources::publisherName = defaults().publisherName;
    ZorApiResources::metricsPort = 0;
    ZorApiResources::metricsAddress = "127.0.0.1";
    ZorApiResources::staleTimeout = 0;
    ZorApiResources::publishInitialValues = false;
    ZorApiResources::timeStamps = false;
    ZorApiResources::lifecycleMessages = true;
    // Clears the problems and the control port left by the previous read, so that getProblems()
    // reports only this file.
    Resources::reset();
    const fs::path file = dir / "config";
    std::ofstream(file) << config;
    // init takes mutable char pointers, so the arguments live in std::string buffers; argc 3 does
    // not count the closing nullptr.
    std::string program = "zorbridge", option = "-config", path = file.string();
    char* argv[] = {program.data(), option.data(), path.data(), nullptr};
    int argc = 3;
    ZorApiResources::init(argc, argv);
  }

  struct Settings {
    CharString clientSourceName, pubSourceName, publisherName;
  };
  // What static initialisation left; taken before any test reads a file.
  static const Settings& defaults() {
    // This function-local static is built on the first call. readConfig calls defaults() before it
    // reads any file, so the copy holds what static initialisation left, even in the test that
    // runs first.
    static const Settings settings{ZorApiResources::clientSourceName, ZorApiResources::pubSourceName,
                                   ZorApiResources::publisherName};
    return settings;
  }
  fs::path dir;
};

TEST_F(ZorApiResourcesTest, defaultsBeforeAnyConfiguration) {
  // With no configuration there is no client list and no publication list, and the publisher name
  // is a placeholder.
  EXPECT_EQ(defaults().clientSourceName, "");
  EXPECT_EQ(defaults().pubSourceName, "");
  EXPECT_EQ(defaults().publisherName, "PVSSApiManager_PublisherNameMissing");
}

TEST_F(ZorApiResourcesTest, readsTheZorSection) {
  for (const Case& c : kCases) {
    // Labels any failure with the case description, since all cases run in one test.
    SCOPED_TRACE(c.what);
    readConfig(c.config);
    EXPECT_EQ(ZorApiResources::getClientSourceName(), c.clientSourceName);
    EXPECT_EQ(ZorApiResources::getPubSourceName(), c.pubSourceName);
    EXPECT_EQ(ZorApiResources::publisherName, c.publisherName);
    EXPECT_EQ(Resources::getControlPort(), c.controlPort);
    // gtest builds the text after << only on failure, when the list holds at least one problem, so
    // [0] is in range.
    EXPECT_TRUE(Resources::getProblems().empty()) << Resources::getProblems()[0];
  }
}

// Mistakes are problems for the start to refuse, never bridge reports on standard output.
TEST_F(ZorApiResourcesTest, reportsNothingAboutTheSection) {
  // Drops output captured so far, so take() returns only what this read printed.
  reports.clear();
  readConfig("[zor]\nunknown = 1\nclientDPList = a\n");
  EXPECT_EQ(reports.take(), "");
  // The unknown key becomes exactly one problem, yet reading goes on, and the known key on the
  // next line still takes effect.
  EXPECT_EQ(Resources::getProblems().size(), 1u);
  EXPECT_EQ(ZorApiResources::getClientSourceName(), "a");
}

// Our own keys: each value read, or the problem with file and line (the setting keeps its default).
TEST_F(ZorApiResourcesTest, ownKeysAreReadOrRefused) {
  struct Setting {
    const char* line;
    int metricsPort;
    const char* metricsAddress;
    double staleTimeout;
    bool publishInitialValues;
    const char* problem;  // after "FILE:2: "; "" for none
  } cases[] = {
      {"metricsPort = 9400", 9400, "127.0.0.1", 0, false, ""},
      {"metricsPort = 0   # off", 0, "127.0.0.1", 0, false, ""},
      {"metricsPort = 65535", 65535, "127.0.0.1", 0, false, ""},
      {"metricsPort = abc", 0, "127.0.0.1", 0, false, "metricsPort 'abc' is not a port number (0..65535, 0: off)"},
      {"metricsPort = 99999", 0, "127.0.0.1", 0, false, "metricsPort '99999' is not a port number (0..65535, 0: off)"},
      {"metricsPort = -1", 0, "127.0.0.1", 0, false, "metricsPort '-1' is not a port number (0..65535, 0: off)"},
      {"metricsPort =", 0, "127.0.0.1", 0, false, "metricsPort '' is not a port number (0..65535, 0: off)"},
      {"metricsAddress = 0.0.0.0", 0, "0.0.0.0", 0, false, ""},
      {"metricsAddress = \"::1\"", 0, "127.0.0.1", 0, false,
       "metricsAddress '::1' is an IPv6 address; the metrics endpoint listens on IPv4 only"},
      {"metricsAddress = localhost", 0, "localhost", 0, false, ""},
      {"metricsAddress = 300.1.1.1", 0, "127.0.0.1", 0, false, "metricsAddress '300.1.1.1' is not an IP address"},
      {"staleTimeout = 2.5", 0, "127.0.0.1", 2.5, false, ""},
      {"staleTimeout = 0", 0, "127.0.0.1", 0, false, ""},
      {"staleTimeout = 0.001", 0, "127.0.0.1", 0.001, false, ""},
      {"staleTimeout = 0.0001", 0, "127.0.0.1", 0, false, "staleTimeout '0.0001' is below 1 ms (0: off)"},
      {"staleTimeout = -1", 0, "127.0.0.1", 0, false, "staleTimeout '-1' is not a number of seconds (0: off)"},
      {"staleTimeout = 5s", 0, "127.0.0.1", 0, false, "staleTimeout '5s' is not a number of seconds (0: off)"},
      {"staleTimeout = inf", 0, "127.0.0.1", 0, false, "staleTimeout 'inf' is not a number of seconds (0: off)"},
      {"publishInitialValues = true", 0, "127.0.0.1", 0, true, ""},
      {"publishInitialValues = ON", 0, "127.0.0.1", 0, true, ""},
      {"publishInitialValues = 1", 0, "127.0.0.1", 0, true, ""},
      {"publishInitialValues = no", 0, "127.0.0.1", 0, false, ""},
      {"publishInitialValues = maybe", 0, "127.0.0.1", 0, false,
       "publishInitialValues 'maybe' is neither true nor false (true/false, yes/no, on/off, 1/0)"},
      {"publisherNme = x", 0, "127.0.0.1", 0, false,
       "unknown key 'publisherNme' in section [zor] (known: clientDPList, pubDPList, publisherName, metricsPort, "
       "metricsAddress, staleTimeout, publishInitialValues, timeStamps, lifecycleMessages)"},
      {"clientDPLists = x", 0, "127.0.0.1", 0, false,
       "unknown key 'clientDPLists' in section [zor] (known: clientDPList, pubDPList, publisherName, metricsPort, "
       "metricsAddress, staleTimeout, publishInitialValues, timeStamps, lifecycleMessages)"},
  };
  for (const Setting& c : cases) {
    SCOPED_TRACE(c.line);
    readConfig(std::string("[zor]\n") + c.line + "\n");
    // The two output switches keep their defaults in every case, which shows that these keys set
    // nothing else.
    EXPECT_FALSE(ZorApiResources::getTimeStamps());
    EXPECT_TRUE(ZorApiResources::getLifecycleMessages());
    EXPECT_EQ(ZorApiResources::getMetricsPort(), c.metricsPort);
    EXPECT_EQ(ZorApiResources::getMetricsAddress(), c.metricsAddress);
    EXPECT_EQ(ZorApiResources::getStaleTimeout(), c.staleTimeout);
    EXPECT_EQ(ZorApiResources::getPublishInitialValues(), c.publishInitialValues);
    if (*c.problem) {
      ASSERT_EQ(Resources::getProblems().size(), 1u);
      EXPECT_EQ(Resources::getProblems()[0], (dir / "config").string() + ":2: " + c.problem);
    } else {
      EXPECT_TRUE(Resources::getProblems().empty()) << Resources::getProblems()[0];
    }
  }
}

// The two output switches: read as switches, refused otherwise (the setting keeps its default).
TEST_F(ZorApiResourcesTest, outputSwitchesAreReadOrRefused) {
  // The same scheme for the two switches. lifecycleMessages defaults to true, so "1" changes
  // nothing, while "TimeStamps = off" shows that a key in another case is accepted.
  struct Case {
    const char* line;
    bool timeStamps, lifecycleMessages;
    const char* problem;  // after "FILE:2: "; "" for none
  } cases[] = {
      {"timeStamps = yes", true, true, ""},
      {"TimeStamps = off", false, true, ""},
      {"lifecycleMessages = false", false, false, ""},
      {"lifecycleMessages = 1", false, true, ""},
      {"timeStamps = sometimes", false, true, "timeStamps 'sometimes' is neither true nor false (true/false, yes/no, on/off, 1/0)"},
      {"lifecycleMessages = quiet", false, true,
       "lifecycleMessages 'quiet' is neither true nor false (true/false, yes/no, on/off, 1/0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    readConfig(std::string("[zor]\n") + c.line + "\n");
    EXPECT_EQ(ZorApiResources::getTimeStamps(), c.timeStamps);
    EXPECT_EQ(ZorApiResources::getLifecycleMessages(), c.lifecycleMessages);
    // The problem string has the same file:line form as in the test above.
    if (*c.problem) {
      ASSERT_EQ(Resources::getProblems().size(), 1u);
      EXPECT_EQ(Resources::getProblems()[0], (dir / "config").string() + ":2: " + c.problem);
    } else {
      EXPECT_TRUE(Resources::getProblems().empty()) << Resources::getProblems()[0];
    }
  }
}

}  // namespace
