// Datapoints created and deleted, address configs set and taken away while the manager runs.
#include <gtest/gtest.h>

#include "control/ControlClient.h"
#include "TestProject.h"
#include "sim/ControlPort.h"

using pvsssim::SimulatedProject;

namespace {

// Adds a reference to the simulated project to ManagerFixture, whose SetUp loads the test project
// text again before each test, so datapoints created or deleted in one test start from the project
// text in the next.
class RuntimeChangesTest : public ManagerFixture {
 protected:
  // The same object that readText and the fixture's SetUp reach through
  // SimulatedProject::instance().
  SimulatedProject& project = SimulatedProject::instance();
};

// A receiver that tells when it is deleted.
class OwnedRecorder : public Recorder {
 public:
  explicit OwnedRecorder(bool& deleted) : deleted_(deleted) {}
  ~OwnedRecorder() override { deleted_ = true; }

 private:
  // Refers to a flag owned by the test, so the flag must outlive this object; the test keeps it on
  // the stack past the disconnect that deletes the recorder.
  bool& deleted_;
};

// A manager that records the datapoints created and deleted, and a receiver that records the
// deletions it is told of, both as "created NAME", "deleted NAME" and "receiver DP" lines in order.
std::vector<std::string> told;

class ChangeWatchingManager : public Manager {
 public:
  // Built with 2 where the fixture's default Manager uses 1; the last test destroys the fixture's
  // manager and puts this one in its place.
  ChangeWatchingManager() : Manager(ManagerIdentifier(0, API_MAN, 2, 0)) {}
  void dpCreatedCallBack(const DpIdentifier& dp, const CharString& name) override {
    // The suffix is added for any identifier with a non-zero element or config; the expected lists
    // never contain it, so they also check that these notices name the datapoint itself.
    told.push_back("created " + name.str() + (dp.getEl() == 0 && dp.getConfig() == 0 ? "" : " (not a datapoint)"));
  }
  void dpDeletedCallBack(const DpIdentifier& dp, const CharString& name) override {
    told.push_back("deleted " + name.str() + (dp.getEl() == 0 && dp.getConfig() == 0 ? "" : " (not a datapoint)"));
  }
};

// deletedDp stays a null identifier until this receiver is told of a deletion, which lets a test
// tell which receivers were told.
class DeletionRecorder : public Recorder {
 public:
  explicit DeletionRecorder(std::string name) : name_(std::move(name)) {}
  void dpDeletedCallBack(const DpIdentifier& dp) override {
    deletedDp = dp;
    told.push_back("receiver " + name_);
  }
  DpIdentifier deletedDp;

 private:
  std::string name_;
};

// Three outcomes stay apart: "<unknown>" when the name does not resolve, "-" when it resolves but
// the project returns no value, otherwise the formatted value.
std::string readText(const char* name) {
  DpIdentifier id;
  if (!Manager::getId(name, id)) return "<unknown>";
  auto v = SimulatedProject::instance().read(id);
  return v ? v->formatValue().str() : "-";
}

// idOf records a test failure for an unknown name; the write uses TimeVar(), which is the current
// time, passes no answer object and ignores the result.
void write(const char* name, const Variable& value) {
  DpIdValueList list;
  list.appendItem(idOf(name), value);
  Manager::dpSetTimed(TimeVar(), list, Manager::eventId, nullptr, PVSS_TRUE);
}

}  // namespace

TEST_F(RuntimeChangesTest, aCreatedDatapointIsNamedReadWrittenAndConnected) {
  std::string error;
  // Both types come from testProjectText; Level is a plain int type, so level2 has no elements
  // under its root.
  ASSERT_TRUE(project.createDatapoint("pump3", "Pump", error)) << error;
  ASSERT_TRUE(project.createDatapoint("level2", "Level", error)) << error;
  EXPECT_EQ(readText("pump3.speed"), "0");
  // A new element starts with _type 0, the state that writing _type 0 also produces once a config
  // is taken away.
  EXPECT_EQ(readText("pump3.speed:_address.._type"), "0");
  EXPECT_EQ(readText("level2.:_online.._invalid"), "false");
  CharString name;
  // The name lacks the dot after the datapoint; the expected text shows getLIName gives back
  // "level2." with the default system prefixed.
  ASSERT_TRUE(Manager::getLIName(idOf("level2:_online.._value"), name, DpIdentification::getDefaultSystem()));
  EXPECT_EQ(name, "System1:level2.:_online.._value");

  Recorder r;
  ASSERT_TRUE(Manager::dpConnect(idOf("pump3.state.code:_online.._value"), Manager::eventId, &r, PVSS_FALSE));
  // The initial answer comes first, so waiting for it keeps it from being counted as a hot link.
  ASSERT_TRUE(dispatchUntil([&] { return r.answers == 1; }));
  write("pump3.state.code", IntegerVar(5));
  ASSERT_TRUE(dispatchUntil([&] { return r.hotLinks == 1; }));
  EXPECT_EQ(r.lastHotLink[0].value, "5");
  Manager::dpDisconnect(&r);

  // Refused in turn: a datapoint name that exists, a name that exists under another type, an
  // unknown type, a name containing a dot, and an empty name; each call overwrites error, which is
  // compared exactly.
  struct Case {
    const char* name;
    const char* type;
    const char* error;
  } refused[] = {
      {"pump3", "Pump", "datapoint 'pump3' exists"},
      {"level1", "Pump", "datapoint 'level1' exists"},
      {"pump4", "Pipe", "unknown type 'Pipe'"},
      {"pump.4", "Pump", "bad datapoint name 'pump.4'"},
      {"", "Pump", "bad datapoint name ''"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(project.createDatapoint(c.name, c.type, error)) << c.name;
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(RuntimeChangesTest, deletingADatapointEndsTheConnectsThatHaveAnItemOfIt) {
  DpIdentifier oldSpeed = idOf("pump1.speed:_online.._value");
  Recorder mixed, other;
  DpIdentList both;
  both.append(oldSpeed);
  both.append(idOf("pump2.speed:_online.._value"));
  ASSERT_TRUE(Manager::dpConnect(both, Manager::eventId, &mixed, PVSS_FALSE));
  ASSERT_TRUE(Manager::dpConnect(idOf("pump2.speed:_online.._value"), Manager::eventId, &other, PVSS_FALSE));
  bool ownedDeleted = false;
  auto* owned = new OwnedRecorder(ownedDeleted);
  ASSERT_TRUE(Manager::dpConnect(idOf("pump1.speed:_online.._value"), Manager::eventId, owned, PVSS_TRUE));
  ASSERT_TRUE(dispatchUntil([&] { return mixed.answers == 1 && other.answers == 1 && owned->answers == 1; }));

  write("pump2.speed", FloatVar(1));  // queued before the deletion: still delivered
  std::string error;
  // The deletion accepts a name with the system prefix.
  ASSERT_TRUE(project.deleteDatapoint("System1:pump1", error)) << error;
  write("pump2.speed", FloatVar(2));
  // other gets both writes to pump2; dispatchPending then delivers anything left, so the counts
  // below are final: mixed keeps only the hot link queued before the deletion because its connect
  // held an item of pump1, and owned gets none.
  ASSERT_TRUE(dispatchUntil([&] { return other.hotLinks == 2; }));
  dispatchPending();
  EXPECT_EQ(mixed.hotLinks, 1);
  EXPECT_EQ(owned->hotLinks, 0);

  // The names and identifiers of the deleted datapoint name nothing, also once it is created again.
  DpIdentifier id;
  EXPECT_FALSE(Manager::getId("pump1.speed", id));
  CharString name;
  EXPECT_FALSE(Manager::getLIName(oldSpeed, name, DpIdentification::getDefaultSystem()));
  EXPECT_FALSE(Manager::dpConnect(oldSpeed, Manager::eventId, &mixed, PVSS_FALSE));
  ASSERT_TRUE(project.createDatapoint("pump1", "Pump", error)) << error;
  // Creating the datapoint again gives new identifiers, so old ones still name nothing and read
  // nothing.
  EXPECT_NE(idOf("pump1.speed:_online.._value"), oldSpeed);
  EXPECT_FALSE(project.read(oldSpeed));
  EXPECT_EQ(readText("pump1.speed"), "0");

  // The receivers stay registered until they disconnect; one connected with deletion is deleted then.
  EXPECT_TRUE(Manager::dpDisconnect(&mixed));
  EXPECT_FALSE(ownedDeleted);
  EXPECT_TRUE(Manager::dpDisconnect(owned));
  EXPECT_TRUE(ownedDeleted);
  Manager::dpDisconnect(&other);

  // Each is refused: an unknown datapoint, an element name, a config name on a datapoint, and a
  // config name on level1's root; only the last call's error is checked.
  for (const char* bad : {"pump9", "pump1.speed", "pump1:_original.._value", "level1.:_online.._value"}) {
    EXPECT_FALSE(project.deleteDatapoint(bad, error)) << bad;
  }
  EXPECT_EQ(error, "no datapoint level1.:_online.._value");
}

TEST_F(RuntimeChangesTest, addressConfigsAreSetAndTakenAwayAsOneWrite) {
  Recorder r;
  DpIdentList address;
  // One connect of three items, so each change arrives as one hot link group ordered _type,
  // _drv_ident, _reference at indexes 0, 1 and 2.
  for (const char* n : {"pump2.speed:_address.._type", "pump2.speed:_address.._drv_ident", "pump2.speed:_address.._reference"})
    address.append(idOf(n));
  ASSERT_TRUE(Manager::dpConnect(address, Manager::eventId, &r, PVSS_FALSE));
  ASSERT_TRUE(dispatchUntil([&] { return r.answers == 1; }));

  std::string error;
  // Setting both texts is one write: a single hot link carries the new _type and both quoted
  // texts, the control byte coming back escaped.
  ASSERT_TRUE(project.setAddress(idOf("pump2.speed"), std::string("ZOR"), std::string("Pub\x1Atag"), error)) << error;
  ASSERT_TRUE(dispatchUntil([&] { return r.hotLinks == 1; }));
  EXPECT_EQ(r.lastHotLink[0].value, "16");
  EXPECT_EQ(r.lastHotLink[1].value, "\"ZOR\"");
  EXPECT_EQ(r.lastHotLink[2].value, "\"Pub\\x1Atag\"");

  // std::nullopt leaves the driver identifier without a value ("-") while the reference is
  // replaced, still in one hot link.
  ASSERT_TRUE(project.setAddress(idOf("pump2.speed"), std::nullopt, std::string("only"), error)) << error;
  ASSERT_TRUE(dispatchUntil([&] { return r.hotLinks == 2; }));
  EXPECT_EQ(r.lastHotLink[1].value, "-");
  EXPECT_EQ(r.lastHotLink[2].value, "\"only\"");

  // Removing the config sends _type 0 and leaves the reference without a value.
  ASSERT_TRUE(project.removeAddress(idOf("pump2.speed"), error)) << error;
  ASSERT_TRUE(dispatchUntil([&] { return r.hotLinks == 3; }));
  EXPECT_EQ(r.lastHotLink[0].value, "0");
  EXPECT_EQ(r.lastHotLink[2].value, "-");
  Manager::dpDisconnect(&r);

  // Writing _type 0 takes the config away too: a new config does not bring the old texts back.
  write("pump1.speed:_address.._type", IntegerVar(0));
  write("pump1.speed:_address.._type", IntegerVar(16));
  EXPECT_EQ(readText("pump1.speed:_address.._drv_ident"), "-");
  EXPECT_EQ(readText("pump1.speed:_address.._reference"), "-");

  // pump1.state is a struct node, so it has no address config; the error names it with the system
  // prefix.
  EXPECT_FALSE(project.setAddress(idOf("pump1.state"), std::string("ZOR"), std::nullopt, error));
  EXPECT_EQ(error, "System1:pump1.state has no address config");
  // A name with a config is refused here too; the error is not checked.
  EXPECT_FALSE(project.removeAddress(idOf("pump1.speed:_online.._value"), error));
}

TEST_F(RuntimeChangesTest, theControlPortCreatesDeletesAndAddresses) {
  pvsssim::ControlPort port;
  std::string error;
  // port.port() then gives the port both clients connect to.
  ASSERT_TRUE(port.start(0, "", error)) << error;
  ControlClient c(port.port());
  ControlClient watcher(port.port());
  // The watch starts before the cases run, so this connection is the one that later receives the
  // DELETED line; request returns every reply line, and the last is the status line.
  ASSERT_EQ(watcher.request("watch pump2.speed:_online.._value").back(), "OK watching System1:pump2.speed:_online.._value");
  struct Case {
    const char* request;
    std::vector<std::string> reply;
  } cases[] = {
      {"dpcreate pump3 Pump", {"OK"}},
      {"set pump3.speed 4", {"OK"}},
      {"address pump3.speed \"ZOR\" \"P\\x1At\"", {"OK"}},
      {"mget pump3.speed :_address.._type :_address.._drv_ident :_address.._reference",
       {"VALUE System1:pump3.speed:_original.._value 4", "VALUE System1:pump3.speed:_address.._type 16",
        "VALUE System1:pump3.speed:_address.._drv_ident \"ZOR\"", "VALUE System1:pump3.speed:_address.._reference \"P\\x1At\"",
        "OK 4"}},
      {"address pump3.speed - \"r\"", {"OK"}},
      {"get pump3.speed:_address.._drv_ident", {"ERR System1:pump3.speed:_address.._drv_ident cannot be read"}},
      {"unaddress pump3.speed", {"OK"}},
      {"get pump3.speed:_address.._type", {"OK 0"}},
      {"list pump3.s*", {"DPE pump3.speed float", "DPE pump3.state.code int", "DPE pump3.state.text text", "OK 3"}},
      {"dpdelete pump3", {"OK"}},
      {"get pump3.speed", {"ERR unknown name pump3.speed"}},
      {"dpcreate pump3", {"ERR dpcreate takes a name and a type"}},
      {"dpcreate pump3 Pipe", {"ERR unknown type 'Pipe'"}},
      {"dpcreate pump1 Level", {"ERR datapoint 'pump1' exists"}},
      {"dpdelete", {"ERR dpdelete takes one name"}},
      {"dpdelete pump3", {"ERR no datapoint pump3"}},
      {"address pump1.speed", {"ERR address takes an element, a driver identifier and a reference"}},
      {"address pump1.speed ZOR", {"ERR driver identifier: expected a quoted text"}},
      {"address pump1.speed \"ZOR\" \"a\" \"b\"", {"ERR unexpected text after the reference"}},
      {"address pump1.speed:_address.._type \"ZOR\"", {"ERR address takes an element name without config"}},
      {"address pump1.state \"ZOR\"", {"ERR System1:pump1.state has no address config"}},
      {"unaddress nothing", {"ERR unknown name nothing"}},
  };
  // Each reply is compared as a whole list of lines, with the request as the failure message.
  for (const Case& k : cases) EXPECT_EQ(c.request(k.request), k.reply) << k.request;

  // A watch of a deleted datapoint ends with a line saying so; the same name can be watched again.
  EXPECT_EQ(c.request("dpdelete pump2."), std::vector<std::string>{"OK"});
  EXPECT_EQ(watcher.line(), "DELETED System1:pump2.speed:_online.._value");
  EXPECT_EQ(c.request("dpcreate pump2 Pump"), std::vector<std::string>{"OK"});
  EXPECT_EQ(watcher.request("watch pump2.speed:_online.._value").back(), "OK watching System1:pump2.speed:_online.._value");
  // "at" gives the source time in seconds, which the CHANGE line shows as an ISO time with
  // milliseconds after the value.
  EXPECT_EQ(c.request("set pump2.speed 3 at 1700000000"), std::vector<std::string>{"OK"});
  EXPECT_EQ(watcher.line(), "CHANGE System1:pump2.speed:_online.._value 3 2023-11-14T22:13:20.000Z");
  port.stop();
}

TEST_F(RuntimeChangesTest, receiversOfEndedConnectsAndTheManagerAreToldOfDeletionsAndCreations) {
  // The fixture's manager is destroyed before the replacement is made, so two Managers never exist
  // at once; TearDown then resets the replacement.
  manager.reset();
  manager = std::make_unique<ChangeWatchingManager>();
  told.clear();
  // The datapoint's own identifier, which the deletion notice gives rather than the connected
  // item.
  const DpIdentifier pump1 = idOf("pump1.");
  DeletionRecorder mixed("mixed"), twice("twice"), untouched("untouched");
  DpIdentList both;
  both.append(idOf("pump1.speed:_online.._value"));
  both.append(idOf("pump2.speed:_online.._value"));
  ASSERT_TRUE(Manager::dpConnect(both, Manager::eventId, &mixed, PVSS_FALSE));
  // Two connects of one receiver with items of the datapoint: told once.
  ASSERT_TRUE(Manager::dpConnect(idOf("pump1.speed:_online.._value"), Manager::eventId, &twice, PVSS_FALSE));
  ASSERT_TRUE(Manager::dpConnect(idOf("pump1.speed:_online.._stime"), Manager::eventId, &twice, PVSS_FALSE));
  ASSERT_TRUE(Manager::dpConnect(idOf("pump2.speed:_online.._value"), Manager::eventId, &untouched, PVSS_FALSE));
  // twice gets one initial answer for each of its two connects.
  ASSERT_TRUE(dispatchUntil([&] { return mixed.answers == 1 && twice.answers == 2 && untouched.answers == 1; }));

  write("pump1.speed", FloatVar(3));  // queued before the deletion: delivered before the news of it
  // Logging the hot link into told makes its place before the deletion notices visible.
  mixed.onHotLink = [&] { told.push_back("hot link mixed"); };
  std::string error;
  // Deletion and creation both happen before any dispatch; the expected order is the queued hot
  // link, one notice for each receiver whose connect held an item of pump1, then the manager's
  // deleted and created notices.
  ASSERT_TRUE(project.deleteDatapoint("System1:pump1.", error)) << error;
  ASSERT_TRUE(project.createDatapoint("pump1", "Pump", error)) << error;
  ASSERT_TRUE(dispatchUntil([&] { return told.size() >= 5; }));
  // Anything dispatched beyond the five awaited entries would make the comparison below fail.
  dispatchPending();
  EXPECT_EQ(told, (std::vector<std::string>{"hot link mixed", "receiver mixed", "receiver twice", "deleted pump1",
                                             "created pump1"}));
  EXPECT_EQ(mixed.deletedDp, pump1);
  // untouched held only an item of pump2, so it was never told.
  EXPECT_TRUE(untouched.deletedDp.isNull());

  // A receiver gone before the news arrives is not told.
  told.clear();
  // No wait for the initial answer: the receiver is deleted after the deletion and before any
  // dispatch, and the expected list shows it gets no notice.
  auto* gone = new DeletionRecorder("gone");
  ASSERT_TRUE(Manager::dpConnect(idOf("pump2.speed:_online.._value"), Manager::eventId, gone, PVSS_FALSE));
  ASSERT_TRUE(project.deleteDatapoint("pump2", error)) << error;
  delete gone;
  ASSERT_TRUE(dispatchUntil([&] { return told.size() >= 2; }));
  // mixed and twice are not told again; their connects ended with pump1.
  EXPECT_EQ(told, (std::vector<std::string>{"receiver untouched", "deleted pump2"}));
  for (Recorder* r : std::initializer_list<Recorder*>{&mixed, &twice, &untouched}) Manager::dpDisconnect(r);
}
