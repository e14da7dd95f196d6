// The configuration lists in-process: ZorApiManager connects the two list DPEs of the "zor" section
// to their side managers through ConfigListChangeListener, against the simulated project. Recording
// side managers show what each side is given, and when.
#include "core/ConfigListChangeListener.h"

#include <gtest/gtest.h>
#include <pvss.h>
#include <unistd.h>
#include <zor.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/ZorApiManager.h"
#include "core/ZorApiResources.h"
#include "core/zorManager.h"
#include "runtime/tests/ReportCapture.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// A side manager that keeps the texts of every list it is given, in order.
class RecordingManager : public CzorManager {
 public:
  void updateConfig(const DynVar* config) override {
    Texts texts;
    for (int i = 0; i < config->getNumberOfItems(); ++i) texts.push_back(config->getAt(i)->formatValue().c_str());
    lists.push_back(texts);
  }
  std::vector<Texts> lists;
};

class TestManager : public ZorApiManager {
 public:
  using ZorApiManager::connectConfigLists;
  using ZorApiManager::mainLoopPass;
  using ZorApiManager::startUp;
};

class ConfigListTest : public testing::Test {
 protected:
  // First, so that it outlives everything the fixture makes.
  ReportCapture reports;

  void SetUp() override {
    dir = fs::temp_directory_path() / ("configlists_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "project.dpl") << "type List dyn_text\ntype Wrong\nnumbers dyn_int\nword text\nend\n"
                                          "dp clients List\ndp pubs List\ndp wrong Wrong\n"
                                          "value clients [\"a.x\", \"b.y\"]\n"
                                          "value pubs [\"P1\\x1A0\\x1Aa.x\"]\n";
    std::ofstream(dir / "config") << "[simulation]\ndatapointFile = \"project.dpl\"\n";
    setenv("ZOR_BROKER", "inproc:configListTest", 1);
    Resources::reset();
    std::string program = "zorbridge", option = "-config", path = (dir / "config").string();
    char* argv[] = {program.data(), option.data(), path.data(), nullptr};
    int argc = 3;
    ZorApiResources::init(argc, argv);
    manager = std::make_unique<TestManager>();
    manager->startUp();
  }

  void TearDown() override {
    manager.reset();
    delete ZorApiManager::zorFactory;
    ZorApiManager::zorFactory = nullptr;
    ZorApiResources::clientSourceName = "";
    ZorApiResources::pubSourceName = "";
    Resources::reset();
    fs::remove_all(dir);
  }

  // Connects the lists of these names and passes the main loop until both answers are in.
  void connect(const char* clientList, const char* pubList) {
    ZorApiResources::clientSourceName = clientList;
    ZorApiResources::pubSourceName = pubList;
    manager->connectConfigLists(clientSide, publicationSide);
    passes(20);
  }

  // A few passes of the main loop; each dispatches what has arrived, so answers and hot links of
  // earlier requests are delivered within them.
  void passes(int count) {
    for (int i = 0; i < count; ++i) manager->mainLoopPass();
  }

  void set(const char* name, const char* value) {
    DpIdentifier id;
    ASSERT_TRUE(Manager::getId(name, id)) << name;
    DynVar list(TEXT_VAR);
    list.append(TextVar(value));
    DpIdValueList values;
    values.appendItem(id, list);
    ASSERT_TRUE(Manager::dpSet(values, Manager::eventId));
  }

  fs::path dir;
  std::unique_ptr<TestManager> manager;
  RecordingManager clientSide, publicationSide;
};

TEST_F(ConfigListTest, EachSideGetsItsListAtStartAndAfterEveryChange) {
  reports.clear();
  connect("clients", "pubs");
  ASSERT_EQ(clientSide.lists, (std::vector<Texts>{{"\"a.x\"", "\"b.y\""}}));
  ASSERT_EQ(publicationSide.lists, (std::vector<Texts>{{"\"P1\\x1A0\\x1Aa.x\""}}));

  set("clients", "c.z");
  passes(5);
  EXPECT_EQ(clientSide.lists.size(), 2u);
  EXPECT_EQ(clientSide.lists.back(), Texts{"\"c.z\""});
  EXPECT_EQ(publicationSide.lists.size(), 1u);

  // A write of the same value is a change as well: the side is given the list again.
  set("pubs", "P1\x1A" "0\x1A" "a.x");
  set("pubs", "P1\x1A" "0\x1A" "a.x");
  passes(5);
  EXPECT_EQ(publicationSide.lists.size(), 3u);
  EXPECT_EQ(clientSide.lists.size(), 2u);
  EXPECT_EQ(reports.take(), "");
}

// What the "zor" section names, and what each side is given and what is reported.
TEST_F(ConfigListTest, ListNamesThatDoNotLeadToAListOfTexts) {
  struct Case {
    const char* what;
    const char* clientList;
    const char* pubList;
    size_t clientLists, pubLists;
    const char* report;
  };
  const Case cases[] = {
      {"both empty", "", "", 0, 0, ""},
      {"client list unknown", "nosuch", "pubs", 0, 1, "ERROR: ZorApiManager 177 Can not get id for client Source nosuch\n"},
      {"publication list unknown", "clients", "no.such", 1, 0,
       "ERROR: ZorApiManager 197 Can not get id for pub config Source no.such\n"},
      {"one side empty", "", "pubs", 0, 1, ""},
      {"a list of numbers and a single text", "wrong.numbers", "wrong.word", 0, 0,
       "ERROR: ZorApiManager 88 Configuration list {wrong.numbers} is not a list of texts - ignoring\n"
       "ERROR: ZorApiManager 88 Configuration list {wrong.word} is not a list of texts - ignoring\n"},
  };
  // {name} in a report stands for the full name the project gives that element.
  auto withFullNames = [](std::string text) {
    for (size_t open; (open = text.find('{')) != std::string::npos;) {
      const size_t close = text.find('}', open);
      DpIdentifier id;
      CharString full;
      EXPECT_TRUE(Manager::getId(text.substr(open + 1, close - open - 1).c_str(), id));
      Manager::getLIName(id, full, id.getSystem());
      EXPECT_NE(std::string(full.c_str()).find(text.substr(open + 1, close - open - 1)), std::string::npos);
      text.replace(open, close - open + 1, full.c_str());
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    clientSide.lists.clear();
    publicationSide.lists.clear();
    reports.clear();
    connect(c.clientList, c.pubList);
    EXPECT_EQ(reports.take(), withFullNames(c.report));
    EXPECT_EQ(clientSide.lists.size(), c.clientLists);
    EXPECT_EQ(publicationSide.lists.size(), c.pubLists);
  }
}

// Every item of an answer or a hot link goes on, in order; one without a value is reported with the
// text and line of the callback it came in, and the others are still handed on.
TEST_F(ConfigListTest, EveryItemIsHandedOnInOrderAndOneWithoutValueIsReported) {
  DpIdentifier id;
  ASSERT_TRUE(Manager::getId("clients", id));
  auto list = [](const char* text) {
    auto* l = new DynVar(TEXT_VAR);
    l->append(TextVar(text));
    return l;
  };
  ConfigListChangeListener listener(clientSide);

  DpMsgAnswer answer;
  AnswerGroup& first = answer.addGroup();
  first.appendItem(id, list("one"));
  first.appendItem(id, nullptr);
  first.appendItem(id, list("two"));
  answer.addGroup().appendItem(id, list("three"));
  reports.clear();
  listener.callBack(answer);
  EXPECT_EQ(reports.take(),
            "ERROR: ZorApiManager 57 ConfigListChangeListener::callBack - client list is missing\n");
  EXPECT_EQ(clientSide.lists, (std::vector<Texts>{{"\"one\""}, {"\"two\""}, {"\"three\""}}));

  DpHLGroup group;
  group.appendItem(id, nullptr);
  group.appendItem(id, list("four"));
  reports.clear();
  listener.hotLinkCallBack(DpMsg(DP_MSG_HOTLINK), group);
  EXPECT_EQ(reports.take(),
            "ERROR: ZorApiManager 78 ConfigListChangeListener::hotLinkCallBack - client list is missing\n");
  EXPECT_EQ(clientSide.lists.size(), 4u);
  EXPECT_EQ(clientSide.lists.back(), Texts{"\"four\""});
}

}  // namespace
