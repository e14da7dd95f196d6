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

struct Case {
  const char* what;
  const char* config;
  const char* clientSourceName;
  const char* pubSourceName;
  const char* publisherName;
  int controlPort;  // shows that the sections around "zor" still reach PVSS
};

const Case kCases[] = {
    {"no zor section", "[simulation]\ncontrolPort = 0\n", "", "", "PVSSApiManager_PublisherNameMissing", 0},
    {"no file sections at all", "", "", "", "PVSSApiManager_PublisherNameMissing", -1},
    {"all three keys", "[zor]\nclientDPList = clients.list\npubDPList = pubs.list\npublisherName = \"bridge 1\"\n",
     "clients.list", "pubs.list", "bridge 1", -1},
    {"keys in any case", "[Zor]\nCLIENTDPLIST = a\npubdplist = b\nPublisherNAME = c\n", "a", "b", "c", -1},
    {"a repeated key takes the later value, unknown keys are skipped",
     "[zor]\npublisherName = first\nclientDPList = one\nnotAKey = x\nPUBLISHERNAME = second\nclientdplist = two\n",
     "two", "", "second", -1},
    {"a later empty value replaces an earlier one", "[zor]\nclientDPList = one\nclientDPList = \"\"\n", "", "",
     "PVSSApiManager_PublisherNameMissing", -1},
    {"zor between sections of PVSS",
     "[general]\n[zor]\npubDPList = \"System1:pubs.list\"\n[simulation]\ncontrolPort = 0\n", "", "System1:pubs.list",
     "PVSSApiManager_PublisherNameMissing", 0},
    {"zor after the simulation section, twice",
     "[simulation]\ncontrolPort = 0\n[zor]\npubDPList = p1\n[zor]\npubDPList = p2\npublisherName = n\n", "", "p2", "n",
     0},
};

class ZorApiResourcesTest : public testing::Test {
 protected:
  // First, so that it outlives everything the fixture makes.
  ReportCapture reports;

  void SetUp() override {
    dir = fs::temp_directory_path() / ("zorapiresources_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    Resources::reset();
  }

  // Reads `config` as the process's configuration file, starting from the built-in defaults.
  void readConfig(const std::string& config) {
    ZorApiResources::clientSourceName = defaults().clientSourceName;
    ZorApiResources::pubSourceName = defaults().pubSourceName;
    ZorApiResources::publisherName = defaults().publisherName;
    Resources::reset();
    const fs::path file = dir / "config";
    std::ofstream(file) << config;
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
    static const Settings settings{ZorApiResources::clientSourceName, ZorApiResources::pubSourceName,
                                   ZorApiResources::publisherName};
    return settings;
  }
  fs::path dir;
};

TEST_F(ZorApiResourcesTest, DefaultsBeforeAnyConfiguration) {
  EXPECT_EQ(defaults().clientSourceName, "");
  EXPECT_EQ(defaults().pubSourceName, "");
  EXPECT_EQ(defaults().publisherName, "PVSSApiManager_PublisherNameMissing");
}

TEST_F(ZorApiResourcesTest, ReadsTheZorSection) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    readConfig(c.config);
    EXPECT_EQ(ZorApiResources::getClientSourceName(), c.clientSourceName);
    EXPECT_EQ(ZorApiResources::getPubSourceName(), c.pubSourceName);
    EXPECT_EQ(ZorApiResources::publisherName, c.publisherName);
    EXPECT_EQ(Resources::getControlPort(), c.controlPort);
  }
}

TEST_F(ZorApiResourcesTest, ReportsNothingAboutTheSection) {
  reports.clear();
  readConfig("[zor]\nunknown = 1\nclientDPList = a\n");
  EXPECT_EQ(reports.take(), "");
}

}  // namespace
