#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pvss.h"

namespace {

// A temporary directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pvss_resources_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string f = path_ + "/" + name;
    std::ofstream(f) << text;
    files_.push_back(f);
    return f;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

void begin(std::vector<std::string> args) {
  static std::vector<std::string> keep;
  keep = std::move(args);
  keep.insert(keep.begin(), "zorbridge");
  std::vector<char*> argv;
  for (std::string& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(keep.size());
  Resources::begin(argc, argv.data());
}

}  // namespace

TEST(Resources, readsTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int manNum;
    bool help, helpDbg;
    const char* reported;  // part of stderr, or "" for nothing
  } cases[] = {
      {{}, 1, false, false, ""},
      {{"-num", "4"}, 4, false, false, ""},
      {{"-help"}, 1, true, false, ""},
      {{"-helpdbg", "-num", "2"}, 2, false, true, ""},
      {{"-num"}, 1, false, false, "-num needs a manager number"},
      {{"-num", "x"}, 1, false, false, "-num needs a manager number"},
      {{"-verbose"}, 1, false, false, "unknown option -verbose"},
      {{"stray"}, 1, false, false, "unknown option stray"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    begin(c.args);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Resources::getManNum(), c.manNum);
    EXPECT_EQ(Resources::helpFlag, c.help);
    EXPECT_EQ(Resources::helpDbgFlag, c.helpDbg);
    if (*c.reported)
      EXPECT_NE(err.find(c.reported), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
    EXPECT_EQ(Resources::cfgState, CFG_EOF);  // no configuration file
  }
}

TEST(Resources, walksSectionsAsTheBridgeReadsThem) {
  TempDir dir;
  std::string cfg = dir.write("config",
                              "# comment\n"
                              "[general]\n"
                              "pvss_path = \"/opt/x\"\n"
                              "\n"
                              "[ZOR]\n"
                              "ClientDPList = zorClients\n"
                              "pubdplist = \"with \\\"quotes\\\" and \\x1A\"\n"
                              "  publisherName   =   My Publisher  \n"
                              "publisherName = \"Second\"\n"
                              "; another comment\n"
                              "[simulation]\n"
                              "datapointFile = project.dpl\n"
                              "controlPort = 0\n"
                              "controlPortFile = \"/tmp/port file\"\n"
                              "[other]\n"
                              "x = 1\n");
  testing::internal::CaptureStderr();
  begin({"-config", cfg});
  std::vector<std::pair<std::string, std::string>> zorEntries;
  // The bridge's loop: its own section first, everything else to the platform.
  auto readSection = [&]() -> bool {
    if (!Resources::isSection("zor")) return false;
    Resources::getNextEntry();
    while (Resources::cfgState == CFG_OK) {
      CharString value;
      Resources::cfgStream >> value;
      zorEntries.emplace_back(Resources::keyWord.str(), value.str());
      Resources::getNextEntry();
    }
    return Resources::cfgState != CFG_EOF;
  };
  int rounds = 0;
  while ((readSection() || Resources::generalSection()) && rounds < 10) ++rounds;
  int argc = 0;
  Resources::end(argc, nullptr);
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(rounds, 3);
  ASSERT_EQ(zorEntries.size(), 4u);
  EXPECT_EQ(zorEntries[0], std::make_pair(std::string("ClientDPList"), std::string("zorClients")));
  EXPECT_EQ(zorEntries[1].first, "pubdplist");
  EXPECT_EQ(zorEntries[1].second, "with \"quotes\" and \x1A");
  EXPECT_EQ(zorEntries[2].second, "My Publisher");
  EXPECT_EQ(zorEntries[3].second, "Second");
  EXPECT_EQ(Resources::getDatapointFile(), (dir.path() + "/project.dpl").c_str());
  EXPECT_EQ(Resources::getControlPort(), 0);
  EXPECT_EQ(Resources::getControlPortFile(), "/tmp/port file");
  EXPECT_EQ(Resources::cfgState, CFG_EOF);
  EXPECT_NE(err.find("section [other] not used"), std::string::npos) << err;
}

TEST(Resources, reportsBadLinesAndKeysAndGoesOn) {
  TempDir dir;
  std::string cfg = dir.write("config",
                              "stray = 1\n"
                              "[simulation]\n"
                              "no equals sign\n"
                              "controlPort = 99999\n"
                              "colour = red\n"
                              "datapointFile = \"/abs/file.dpl\"\n");
  testing::internal::CaptureStderr();
  begin({"-config", cfg});
  while (Resources::generalSection()) {
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(":1: entry 'stray' outside any section"), std::string::npos) << err;
  EXPECT_NE(err.find(":3: expected 'key = value'"), std::string::npos) << err;
  EXPECT_NE(err.find("controlPort '99999' is not a port number"), std::string::npos) << err;
  EXPECT_NE(err.find("unknown key 'colour'"), std::string::npos) << err;
  EXPECT_EQ(Resources::getControlPort(), -1);
  EXPECT_EQ(Resources::getDatapointFile(), "/abs/file.dpl");

  EXPECT_TRUE(Resources::getConfigError().isEmpty());
  begin({"-config", dir.path() + "/missing"});
  EXPECT_EQ(Resources::getConfigError(), ("configuration file " + dir.path() + "/missing cannot be opened: No such file or directory").c_str());
  EXPECT_FALSE(Resources::generalSection());
}

TEST(Resources, usageNamesTheOptionsAndTheVersionTexts) {
  Resources::addVersionInfo("3.0  linked at Feb  8 2005 17:34:47");
  begin({"-help"});
  testing::internal::CaptureStderr();
  Resources::printHelp();
  std::string help = testing::internal::GetCapturedStderr();
  for (const char* option : {"-num", "-config", "-help", "-helpdbg"}) EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_NE(help.find("3.0  linked at Feb  8 2005 17:34:47"), std::string::npos) << help;
  EXPECT_NE(Resources::getVersionInfo().indexOf("3.0  linked at"), -1);
  testing::internal::CaptureStderr();
  Resources::printHelpDbg();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("-helpdbg"), std::string::npos);
}
