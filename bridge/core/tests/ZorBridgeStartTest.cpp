// zorbridge's start seen from outside: a mistake in the command line or the configuration stops it
// with exit code 2 and says where; the usage ends it with 0; -check resolves both configuration lists
// without connecting to Zor; and every configuration and datapoint example of docs/ works as written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/tests/BrokerListener.h"
#include "testsupport/ChildProcess.h"
#include "zbVersion.h"

namespace {

using testsupport::ChildProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kDeadline = 20s;

class ZorBridgeStart : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zorbridge_start_" + std::to_string(getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write(const std::string& name, const std::string& text) {
    const fs::path file = dir / name;
    std::ofstream(file) << text;
    return file;
  }

  // Runs zorbridge to its end with a listener where the broker would be; `connected` tells whether
  // it reached for the broker.
  std::unique_ptr<ChildProcess> run(const std::vector<std::string>& arguments, bool* connected = nullptr) {
    BrokerListener broker;
    auto bridge = std::make_unique<ChildProcess>(ZORBRIDGE_PATH, arguments,
                                                 std::map<std::string, std::string>{{"ZOR_BROKER", broker.url()}});
    EXPECT_TRUE(bridge->waitExit(kDeadline)) << bridge->output();
    if (connected) *connected = broker.waitConnection(0ms);
    return bridge;
  }

  fs::path dir;
};

// Each mistake alone: exit code 2, the mistake named (with file and line where it has them), nothing
// started. {dir} in an argument or a configuration stands for the test's folder.
TEST_F(ZorBridgeStart, everyMistakeStopsTheStartWithExitTwo) {
  struct Case {
    std::vector<std::string> arguments;  // "{config}": the configuration below
    const char* config;                  // null: none written
    const char* message;                 // after "zorbridge: "; {config} is the configuration's path
  } cases[] = {
      {{"-num", "300"}, nullptr, "-num needs a manager number (0..255), not '300'"},
      {{"-num", "-1"}, nullptr, "-num needs a manager number (0..255), not '-1'"},
      {{"-num"}, nullptr, "-num needs a manager number (0..255)"},
      {{"-config"}, nullptr, "-config needs a file name"},
      {{"-config", "{dir}"}, nullptr, "configuration file {dir} cannot be read: it is a directory"},
      {{"-config", "{dir}/missing"}, nullptr,
       "configuration file {dir}/missing cannot be opened: No such file or directory"},
      {{"--verbose"}, nullptr, "unknown option --verbose (see -help)"},
      {{"-check", "extra"}, nullptr, "unknown option extra (see -help)"},
      {{"-config", "{config}"}, "[zor]\npublisherName = \"x\" trailing\n",
       "{config}:2: value of 'publisherName': text after the closing quote: 'trailing' (a comment starts with '#')"},
      {{"-config", "{config}"}, "[zor]\nno equals sign\n", "{config}:2: expected 'key = value', found 'no equals sign'"},
      {{"-config", "{config}"}, "[zor]\npublisherNme = x\n",
       "{config}:2: unknown key 'publisherNme' in section [zor] (known: clientDPList, pubDPList, publisherName, "
       "metricsPort, metricsAddress, staleTimeout, publishInitialValues, timeStamps, lifecycleMessages)"},
      {{}, nullptr, "no configuration file: give one with -config FILE (without it both sides are off)"},
      {{"-num", "2", "-quiet"}, nullptr, "no configuration file: give one with -config FILE (without it both sides are off)"},
      {{"-config", "{config}"}, "[zor]\ntimeStamps = sometimes\n",
       "{config}:2: timeStamps 'sometimes' is neither true nor false"},
      {{"-config", "{config}"}, "[zor]\n\nclientDPLists = zorClients\n",
       "{config}:3: unknown key 'clientDPLists' in section [zor]"},
      {{"-config", "{config}"}, "[zor]\nmetricsPort = 99999\n",
       "{config}:2: metricsPort '99999' is not a port number (0..65535, 0: off)"},
      {{"-config", "{config}"}, "[zor]\nstaleTimeout = soon\n",
       "{config}:2: staleTimeout 'soon' is not a number of seconds (0: off)"},
      {{"-config", "{config}"}, "[zor]\nstaleTimeout = 0.0001\n", "{config}:2: staleTimeout '0.0001' is below 1 ms (0: off)"},
      {{"-config", "{config}"}, "[zor]\nmetricsAddress = ::1\n",
       "{config}:2: metricsAddress '::1' is an IPv6 address; the metrics endpoint listens on IPv4 only"},
      {{"-config", "{dir}/bad\x1b[2J\xff"}, nullptr,
       "configuration file {dir}/bad\\x1B[2J\\xFF cannot be opened: No such file or directory"},
      {{"-config", "{config}"}, "[zor]\npublishInitialValues = perhaps\n",
       "{config}:2: publishInitialValues 'perhaps' is neither true nor false"},
      {{"-config", "{config}"}, "[simulation]\ncontrolPort = abc\n",
       "{config}:2: controlPort 'abc' is not a port number (0..65535 or off)"},
      {{"-config", "{config}"}, "[simulation]\ncontrolPort = 99999\n",
       "{config}:2: controlPort '99999' is not a port number (0..65535 or off)"},
      {{"-config", "{config}"}, "[simulation]\ncontrolPort = -1\n",
       "{config}:2: controlPort '-1' is not a port number (0..65535 or off)"},
      {{"-config", "{config}"}, "[simulation]\ncontrolPort = 0\ncontrolPortFile = \"{dir}/none/port\"\n",
       "{config}:3: controlPortFile '{dir}/none/port': the folder {dir}/none/ does not exist"},
      {{"-config", "{config}"}, "[simulation]\ncolour = red\n", "{config}:2: unknown key 'colour' in section [simulation]"},
      {{"-config", "{config}", "-check"}, "x = 1\n[zor]\n", "{config}:1: entry 'x' outside any section"},
  };
  const auto fill = [&](std::string text, const fs::path& config) {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{config}", config.string()},
                                      std::pair<std::string, std::string>{"{dir}", dir.string()}})
      for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    return text;
  };
  for (const Case& c : cases) {
    const fs::path config = dir / "config";
    if (c.config) write("config", fill(c.config, config));
    std::vector<std::string> arguments;
    for (const std::string& a : c.arguments) arguments.push_back(fill(a, config));
    SCOPED_TRACE(testing::PrintToString(arguments));
    bool connected = true;
    auto bridge = run(arguments, &connected);
    EXPECT_EQ(bridge->exitCode(), 2) << bridge->output();
    EXPECT_NE(bridge->output().find("zorbridge: " + fill(c.message, config)), std::string::npos) << bridge->output();
    EXPECT_NE(bridge->output().find("zorbridge: not started (see -help)\n"), std::string::npos) << bridge->output();
    EXPECT_FALSE(connected);
    fs::remove(config);
  }
}

// A bad value of an environment variable of the bridge or of its Zor connection: exit code 1, the
// variable and its value named (escaped), nothing started.
TEST_F(ZorBridgeStart, aBadEnvironmentValueStopsTheStartWithExitOne) {
  struct Case {
    const char* variable;
    const char* value;
    const char* message;  // after "zorbridge: cannot start: "
  } cases[] = {
      {"ZORBRIDGE_OUTPUT_BACKLOG", "1e9", "ZORBRIDGE_OUTPUT_BACKLOG '1e9' is not a whole number from 1024 to 1073741824"},
      {"ZORBRIDGE_OUTPUT_BACKLOG", "64k", "ZORBRIDGE_OUTPUT_BACKLOG '64k' is not a whole number from 1024 to 1073741824"},
      {"ZORBRIDGE_OUTPUT_BACKLOG", "abc", "ZORBRIDGE_OUTPUT_BACKLOG 'abc' is not a whole number from 1024 to 1073741824"},
      {"ZORBRIDGE_OUTPUT_BACKLOG", "1", "ZORBRIDGE_OUTPUT_BACKLOG '1' is not a whole number from 1024 to 1073741824"},
      {"ZORBRIDGE_OUTPUT_BACKLOG", "9\x1b[2J",
       "ZORBRIDGE_OUTPUT_BACKLOG '9\\x1B[2J' is not a whole number from 1024 to 1073741824"},
      {"ZOR_DELIVERY_QUEUE_BYTES", "16M",
       "ZOR_DELIVERY_QUEUE_BYTES '16M' is not a whole number from 65536 to 1099511627776"},
  };
  // A configuration file, so that the start goes as far as the environment.
  const std::string config = write("config", "[zor]\n").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BrokerListener broker;
    ChildProcess bridge(ZORBRIDGE_PATH, {"-num", "1", "-config", config},
                        {{"ZOR_BROKER", broker.url()}, {c.variable, c.value}});
    ASSERT_TRUE(bridge.waitExit(kDeadline)) << bridge.output();
    EXPECT_EQ(bridge.exitCode(), 1) << bridge.output();
    EXPECT_NE(bridge.output().find(std::string("zorbridge: cannot start: ") + c.message), std::string::npos)
        << bridge.output();
    EXPECT_FALSE(broker.waitConnection(0ms));
  }
}

// -check quotes names from the project: a name with escape sequences and bytes that are not UTF-8
// comes out escaped, each problem one line.
TEST_F(ZorBridgeStart, checkWritesEveryLineEscaped) {
  write("p.dpl", "type T dyn_text\ndp clients T\nvalue clients [\"ev\\x1B[2Jil\\xFF\", \"bell\\x07\"]\n");
  // The publication list's name, as raw bytes in the file.
  const fs::path config = write("c.config", "[zor]\nclientDPList = clients\npubDPList = \"pu\x1b[2Jbs\xff\"\n"
                                            "[simulation]\ndatapointFile = p.dpl\n");
  auto bridge = run({"-config", config.string(), "-check"});
  EXPECT_EQ(bridge->exitCode(), 1) << bridge->output();
  const std::string out = bridge->output();
  EXPECT_NE(out.find("pu\\x1B[2Jbs\\xFF"), std::string::npos) << out;
  EXPECT_NE(out.find("ev\\x1B[2Jil\\xFF"), std::string::npos) << out;
  EXPECT_NE(out.find("bell\\x07"), std::string::npos) << out;
  for (unsigned char c : out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c) << " in " << out;
}

// The usage ends the process with 0, also next to a mistake (which it names), and names -check.
TEST_F(ZorBridgeStart, usageOnHelpEndsWithZero) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-help"}, {"-num", "300", "--help"}}) {
    SCOPED_TRACE(arguments.back());
    bool connected = true;
    auto bridge = run(arguments, &connected);
    EXPECT_EQ(bridge->exitCode(), 0) << bridge->output();
    EXPECT_NE(bridge->output().find("Usage: zorbridge [-num N] [-config FILE] [-check] [-timestamps] [-quiet] "
                                    "[--version] [-help] [-helpdbg]"),
              std::string::npos)
        << bridge->output();
    EXPECT_NE(bridge->output().find("  -check  "), std::string::npos) << bridge->output();
    // A mistake beside the help option is named, and does not keep the usage from ending with 0.
    EXPECT_EQ(bridge->output().find("zorbridge: -num needs a manager number (0..255), not '300'\n") != std::string::npos,
              arguments.size() == 3)
        << bridge->output();
    EXPECT_FALSE(connected);
  }
}

// The usage asked for goes to standard output, and ends with the version; the text registered with
// the manager API is labelled as such, so it is not taken for the version.
TEST_F(ZorBridgeStart, usageGoesToStandardOutputWithTheVersion) {
  testsupport::ChildOptions options;
  options.err = testsupport::Stream::discarded();
  ChildProcess bridge(ZORBRIDGE_PATH, {"--help"}, options);
  ASSERT_TRUE(bridge.waitExit(kDeadline));
  EXPECT_EQ(bridge.exitCode(), 0);
  const std::string out = bridge.output();
  EXPECT_EQ(out.rfind("Usage: zorbridge ", 0), 0u) << out;
  EXPECT_NE(out.find("\n  --version      the version\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nRegistered version text: 3.0  linked at "), std::string::npos) << out;
  EXPECT_NE(out.find("\nEnvironment (the Zor connection"), std::string::npos) << out;
  const std::string version = "Version: zorbridge " ZB_VERSION "\n";
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), version.size())), version) << out;
}

// -check without a configuration file has nothing to check: it says so and ends with 1.
TEST_F(ZorBridgeStart, checkWithoutAConfigurationFileEndsWithOne) {
  bool connected = true;
  auto bridge = run({"-check"}, &connected);
  EXPECT_EQ(bridge->exitCode(), 1) << bridge->output();
  EXPECT_EQ(bridge->output(),
            "zorbridge -check: no configuration file: give one with -config FILE (without it both sides are off)\n");
  EXPECT_FALSE(connected);
}

// The demo project is clean: exit 0, a summary without problems, nothing connected or written.
TEST_F(ZorBridgeStart, checkOfTheDemoProjectIsClean) {
  for (const char* file : {"demo.config", "demo.dpl"}) fs::copy_file(fs::path(DEMO_PROJECT_DIR) / file, dir / file);
  bool connected = true;
  auto bridge = run({"-check", "-config", (dir / "demo.config").string()}, &connected);
  EXPECT_EQ(bridge->exitCode(), 0) << bridge->output();
  EXPECT_EQ(bridge->output(), "zorbridge -check: " + (dir / "demo.config").string() +
                                  ": client list zorClients, publication list zorPublications: 11 entries, 0 problems\n");
  EXPECT_FALSE(connected);
  EXPECT_FALSE(fs::exists(dir / "control.port")) << "the check opened the control port";
}

// One fault of each kind, each reported with its list, its position and the entry with its delimiter
// shown; the clean entries say nothing. Exit 1.
TEST_F(ZorBridgeStart, checkReportsEveryFaultWithItsPosition) {
  write("p.dpl", R"(type F float
type T dyn_text
type Tm time
type Rec
  a int
end
dp ok1 F
dp ok2 F
dp noaddr F
dp baddrv F
dp noref F
dp stamp Tm
dp nopub F
dp rec Rec
dp clients T
dp pubs T
address ok1 "ZOR" "P1\x1Atag"
address ok2 "ZOR" "P1"
address baddrv "OPC" "P1\x1Ax"
address noref "ZOR"
address stamp "ZOR" "P2\x1Atime"
address nopub "ZOR" "\x1Atag"
value clients ["ok1", "missing", "noaddr", "baddrv", "noref", "stamp", "ok1", "nopub", "ok2", "ok2.", "rec"]
value pubs ["G1\x1A0\x1Aok1\x1Aa\x1Aok2\x1Ab", "G2\x1A0\x1Aok1\x1Aa\x1Aok2", "G3\x1Afast\x1Aok1", "G1\x1A0\x1Aok1", "G5\x1A0\x1Anothere\x1Aa", "G6\x1A0\x1Astamp\x1Aa", "G7\x1A0\x1Aok1\x1Aa\x1Aok1.\x1Ab", "G8\x1A0\x1Aok1\x1Aa\x1Aok2\x1Aa", "\x1A0\x1Aok1", "G10\x1A250ms\x1Arec"]
)");
  const fs::path config = write("c.config", "[zor]\nclientDPList = clients\npubDPList = pubs\n[simulation]\ndatapointFile = p.dpl\n");
  bool connected = true;
  auto bridge = run({"-config", config.string(), "-check"}, &connected);
  EXPECT_EQ(bridge->exitCode(), 1) << bridge->output();
  EXPECT_FALSE(connected);
  EXPECT_EQ(bridge->output(),
            "client list clients, entry 2 \"missing\": no such DPE\n"
            "client list clients, entry 3 \"noaddr\": Address config does not exist for noaddr\n"
            "client list clients, entry 4 \"baddrv\": DPE baddrv has bad driver id OPC\n"
            "client list clients, entry 5 \"noref\": DPE noref has empty reference\n"
            "client list clients, entry 6 \"stamp\": no Zor type can be written into an element of type time\n"
            "client list clients, entry 7 \"ok1\": the same DPE as entry 1\n"
            "client list clients, entry 8 \"nopub\": its address \"\\x1Atag\" names no publication\n"
            "client list clients, entry 10 \"ok2.\": the same DPE as entry 9\n"
            "client list clients, entry 11 \"rec\": no value of its own (a structure)\n"
            "publication list pubs, entry 2 \"G2\\x1A0\\x1Aok1\\x1Aa\\x1Aok2\": badly formed: a DPE without its tag (an "
            "odd number of fields)\n"
            "publication list pubs, entry 3 \"G3\\x1Afast\\x1Aok1\": badly formed: the buffer time is not a number of "
            "milliseconds (0 .. 2147483647)\n"
            "publication list pubs, entry 4 \"G1\\x1A0\\x1Aok1\": publication G1 is defined by entry 1 already: this "
            "entry is ignored\n"
            "publication list pubs, entry 5 \"G5\\x1A0\\x1Anothere\\x1Aa\": DPE nothere: no such DPE\n"
            "publication list pubs, entry 6 \"G6\\x1A0\\x1Astamp\\x1Aa\": DPE stamp: an element of type time cannot be "
            "published\n"
            "publication list pubs, entry 7 \"G7\\x1A0\\x1Aok1\\x1Aa\\x1Aok1.\\x1Ab\": DPE ok1. is named twice (as ok1 "
            "too)\n"
            "publication list pubs, entry 8 \"G8\\x1A0\\x1Aok1\\x1Aa\\x1Aok2\\x1Aa\": tag a is given to ok1 and ok2 alike\n"
            "publication list pubs, entry 9 \"\\x1A0\\x1Aok1\": badly formed: the publication name is empty\n"
            "publication list pubs, entry 10 \"G10\\x1A250ms\\x1Arec\": DPE rec: no value of its own (a structure)\n"
            "zorbridge -check: " +
                config.string() + ": client list clients, publication list pubs: 21 entries, 18 problems\n");
}

// The lists themselves: one that does not exist, one that is no list of texts.
TEST_F(ZorBridgeStart, checkReportsListsThatCannotBeRead) {
  write("p.dpl", "type F float\ndp level F\n");
  const fs::path config =
      write("c.config", "[zor]\nclientDPList = nolist\npubDPList = level\n[simulation]\ndatapointFile = p.dpl\n");
  auto bridge = run({"-check", "-config", config.string()});
  EXPECT_EQ(bridge->exitCode(), 1) << bridge->output();
  EXPECT_EQ(bridge->output(), "client list nolist: no such DPE in the project\n"
                              "publication list level: not a list of texts (dyn_text) but float\n"
                              "zorbridge -check: " + config.string() +
                                  ": client list nolist, publication list level: 0 entries, 2 problems\n");
}

// --- The examples of docs/, each run as written ---

struct FencedBlock {
  std::string file;
  int line;          // of the opening fence
  std::string info;  // "ini", "sh", or empty
  std::string text;
};

std::vector<FencedBlock> fencedBlocks(const fs::path& markdown) {
  std::vector<FencedBlock> blocks;
  std::ifstream in(markdown);
  std::string line;
  int number = 0;
  FencedBlock* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    const size_t indent = line.find_first_not_of(" ");
    if (indent != std::string::npos && line.compare(indent, 3, "```") == 0) {
      line = line.substr(indent);
      if (open) {
        open = nullptr;
      } else {
        blocks.push_back(FencedBlock{markdown.filename().string(), number, line.substr(3), ""});
        open = &blocks.back();
      }
    } else if (open) {
      open->text += line + "\n";
    }
  }
  return blocks;
}

// A block of datapoint file lines: every line that is not blank or a comment starts with a keyword.
bool isDatapointExample(const FencedBlock& block) {
  static const std::regex keyword(R"(^\s*(system|type|dp|value|address|end)\s)");
  std::istringstream lines(block.text);
  std::string line;
  bool any = false;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
    if (!std::regex_search(line + " ", keyword)) return false;
    any = true;
  }
  return any;
}

// Every ini block is a configuration file, run with -check as written: beside the example project when
// it names no datapoint file of its own, or with the example project under the name it gives. Every
// block of datapoint lines is a datapoint file, run behind the declarations of the elements it uses.
TEST_F(ZorBridgeStart, everyExampleOfTheDocsWorksAsWritten) {
  const fs::path docs = DOCS_DIR;
  const fs::path exampleProject = docs / "examples" / "pvss" / "example.dpl";
  int configurations = 0, datapointFiles = 0;
  for (const auto& entry : fs::directory_iterator(docs)) {
    if (entry.path().extension() != ".md") continue;
    for (const FencedBlock& block : fencedBlocks(entry.path())) {
      SCOPED_TRACE(block.file + ":" + std::to_string(block.line));
      fs::remove_all(dir);
      fs::create_directories(dir);
      std::string config;
      if (block.info == "ini") {
        ++configurations;
        config = block.text;
        std::smatch named;
        if (std::regex_search(config, named, std::regex(R"(datapointFile\s*=\s*"([^"]+)\")")))
          fs::copy_file(exampleProject, dir / named[1].str());
        else
          config += "\n[simulation]\ndatapointFile = \"" + exampleProject.string() + "\"\n";
      } else if (isDatapointExample(block)) {
        ++datapointFiles;
        write("project.dpl",
              "type Pump\n  speed float\n  errors int\nend\ndp pump1 Pump\ndp pump2 Pump\n" + block.text);
        config = "[simulation]\ndatapointFile = project.dpl\n";
      } else {
        continue;
      }
      const fs::path file = write("config", config);
      bool connected = true;
      auto bridge = run({"-check", "-config", file.string()}, &connected);
      EXPECT_EQ(bridge->exitCode(), 0) << block.text << bridge->output();
      EXPECT_NE(bridge->output().find(" 0 problems\n"), std::string::npos) << bridge->output();
      EXPECT_FALSE(connected);
    }
  }
  // So that a renamed fence or folder cannot make this test pass by finding nothing.
  EXPECT_GE(configurations, 4);
  EXPECT_GE(datapointFiles, 2);
}

// The example configuration beside the example project, from where it stands.
TEST_F(ZorBridgeStart, theExampleConfigurationChecksClean) {
  auto bridge = run({"-check", "-config", (fs::path(DOCS_DIR) / "examples" / "pvss" / "example.config").string()});
  EXPECT_EQ(bridge->exitCode(), 0) << bridge->output();
  EXPECT_NE(bridge->output().find(": client list zorClients, publication list zorPublications: 5 entries, 0 problems\n"),
            std::string::npos)
      << bridge->output();
}

}  // namespace
