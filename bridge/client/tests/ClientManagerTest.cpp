// The client manager applying client lists to the simulated project, with publications published
// through the Zor library (in-process, and once through a real mosquitto broker) and the bridge's main
// loop passes carrying the values into PVSS.
#include "client/ZORClientManager.h"

#include <DynVar.h>
#include <IntegerVar.h>
#include <TextVar.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

#include "client/CdpeWrapper.h"
#include "client/CzorSubscription.h"
#include "client/CzorDataMapping.h"
#include "client/CzorSubscription.h"
#include "client/tests/ClientSideFixture.h"
#include "testsupport/MosquittoBroker.h"

namespace {

DynVar listOf(std::initializer_list<const char*> names) {
  DynVar list(TEXT_VAR);
  for (const char* name : names) list.append(TextVar(name));
  return list;
}

// Counts the hot links of one DPE's value: one per dpSetTimed that writes it.
class ValueWrites : public HotLinkWaitForAnswer {
 public:
  using HotLinkWaitForAnswer::hotLinkCallBack;
  void hotLinkCallBack(DpMsgAnswer&) override { answered = true; }
  void hotLinkCallBack(DpHLGroup&) override { ++writes; }
  bool answered = false;
  int writes = 0;
};

class ClientManagerTest : public ClientSideFixture {
 protected:
  void SetUp() override {
    ClientSideFixture::SetUp();
    startClients();
  }
  void startClients() {
    clients = std::make_unique<CzorClientManager>();
    pub = publisherFactory->createPublication("Pub", nullptr);
    other = publisherFactory->createPublication("Other", nullptr);
  }
  void onTearDown() override { clients.reset(); }

  void apply(std::initializer_list<const char*> names) {
    DynVar list = listOf(names);
    clients->updateConfig(&list);
  }
  // Publishes a = n, b = n + 0.5, c = "t<n>", e = 100 + n on Pub and d = 200 + n on Other.
  void publish(int n, long long milliSeconds = 1000) {
    std::unique_ptr<ZorData> data(publisherFactory->createData());
    data->writeInt(n, "a");
    data->writeDouble(n + 0.5, "b");
    data->writeString(("t" + std::to_string(n)).c_str(), "c");
    data->writeInt(100 + n, "e");
    ZorTimestamp stamp;
    stamp.setMillis(milliSeconds);
    pub->publish(*data, stamp);
    std::unique_ptr<ZorData> otherData(publisherFactory->createData());
    otherData->writeInt(200 + n, "d");
    other->publish(*otherData, stamp);
  }
  bool valueBecomes(const std::string& dpe, const std::string& value) {
    return pumpUntil([&] { return valueOf(dpe + ":_original.._value") == value; });
  }
  // "publication/tag" of the DPE's mapping, or "none".
  std::string mappingOf(const char* dpe) {
    const CdpeWrapper* client = clients->findClient(dpe);
    if (!client || !client->getMapping()) return "none";
    return client->getMapping()->getSubscription().getPubName().str() + "/" + client->getMapping()->getTagName();
  }
  void watch(const char* dpe, ValueWrites& writes) {
    ASSERT_TRUE(Manager::dpConnect(idOf(std::string(dpe) + ":_original.._value"), Manager::eventId, &writes));
    ASSERT_TRUE(pumpUntil([&] { return writes.answered; }));
  }

  std::unique_ptr<CzorClientManager> clients;
  ZorPublication* pub = nullptr;
  ZorPublication* other = nullptr;
};

TEST_F(ClientManagerTest, everyListedDpeGetsValueQualityAndTimeStampOfItsTag) {
  publish(7, 1234567891);
  reports.clear();
  apply({"a.v", "b.v", "c.v", "d.v"});
  // A new subscription may get the value before the publisher is known to be alive (written invalid),
  // then the connection (the invalid bits, timed now), then the value again: wait for the last.
  ASSERT_TRUE(pumpUntil([&] {
    return stateOf("c.v") == "\"t7\" true true false" && stateOf("d.v") == "207 true true false" &&
           sourceTimeOf("a.v").getTotalMilliSeconds() == 1234567891;
  })) << stateOf("a.v") << " " << stateOf("c.v") << " " << stateOf("d.v");
  EXPECT_EQ(stateOf("a.v"), "7 true true false");
  EXPECT_EQ(stateOf("b.v"), "7.5 true true false");
  EXPECT_EQ(sourceTimeOf("a.v").getSeconds(), 1234567);
  EXPECT_EQ(sourceTimeOf("a.v").getMilliSeconds(), 891);
  EXPECT_EQ(clients->numberOfSubscriptions(), 2);
  EXPECT_EQ(clients->findSubscription("Pub")->getNumberOfMappings(), 3);
  const std::string out = reports.take();
  EXPECT_NE(out.find("Created subscription to Pub\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Created client mapping between DPE b.v and publication Pub\x1A" "b\n"), std::string::npos);
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;

  publish(8, 5000);
  ASSERT_TRUE(valueBecomes("a.v", "8"));
  EXPECT_EQ(sourceTimeOf("a.v").getTotalMilliSeconds(), 5000);
}

TEST_F(ClientManagerTest, theAddressIsSplitAtTheFirstDelimiter) {
  struct Case {
    const char* reference;
    const char* mapping;
  };
  const Case cases[] = {
      {"Pub\x1A" "a", "Pub/a"},
      {"Pub", "Pub/"},
      {"Pub\x1A", "Pub/"},
      {"Pub\x1A" "a\x1A" "b", "Pub/a\x1A" "b"},
  };
  setAttribute("plain.v:_address.._drv_ident", TextVar("ZOR"));
  for (const Case& c : cases) {
    setAttribute("plain.v:_address.._reference", TextVar(c.reference));
    reports.clear();
    apply({"plain.v"});
    apply({});
    reports.clear();
    apply({"plain.v"});
    EXPECT_EQ(mappingOf("plain.v"), c.mapping) << c.reference;
    EXPECT_EQ(clients->findClient("plain.v")->getMapping()->getFullZorAddress(), CharString(c.reference));
  }
}

TEST_F(ClientManagerTest, anUntaggedAddressReadsThePublicationsSingleValue) {
  ZorPublication* single = publisherFactory->createPublication("Single", nullptr);
  std::unique_ptr<ZorData> data(publisherFactory->createData());
  data->writeInt(42, nullptr);
  single->publish(*data, ZorTimestamp(1000000000));
  setAttribute("plain.v:_address.._drv_ident", TextVar("ZOR"));
  setAttribute("plain.v:_address.._reference", TextVar("Single"));
  apply({"plain.v"});
  ASSERT_TRUE(pumpUntil([&] { return stateOf("plain.v") == "42 true true false"; }));
}

TEST_F(ClientManagerTest, aDpeThatCannotBeSubscribedIsReportedAndLeavesNothingBehind) {
  struct Case {
    const char* dpe;
    const char* driver;     // null: leave the address config as it is
    const char* reference;
    const char* reports;
  };
  const Case cases[] = {
      {"noAddress.v", nullptr, nullptr,
       "ERROR: CdpeWrapper 54 Address config does not exist for noAddress.v\n"
       "ERROR: ZORClientManager 114 DPE noAddress.v is not a valid DPE - ignoring\n"},
      {"plain.v", "zor", "Pub\x1A" "a",
       "ERROR: CdpeWrapper 92 DPE plain.v has bad driver id zor\n"
       "ERROR: ZORClientManager 114 DPE plain.v is not a valid DPE - ignoring\n"},
      {"plain.v", "ZOR ", "Pub\x1A" "a",
       "ERROR: CdpeWrapper 92 DPE plain.v has bad driver id ZOR \n"
       "ERROR: ZORClientManager 114 DPE plain.v is not a valid DPE - ignoring\n"},
      {"nosuch.v", nullptr, nullptr, "ERROR: ZORClientManager 114 DPE nosuch.v is not a valid DPE - ignoring\n"},
      // an empty publication name is refused by the library
      {"plain.v", "ZOR", "\x1A" "a", "ERROR: ZORClientManager 130 Can not subscribe DPE plain.v: publication name is empty\n"},
  };
  for (const Case& c : cases) {
    if (c.driver) setAttribute("plain.v:_address.._drv_ident", TextVar(c.driver));
    if (c.reference) setAttribute("plain.v:_address.._reference", TextVar(c.reference));
    reports.clear();
    apply({c.dpe, c.dpe});  // listed twice: reported once
    std::string out = reports.take();
    std::string errors;
    for (size_t at = out.find("ERROR"); at != std::string::npos; at = out.find("ERROR", at + 1))
      errors += out.substr(at, out.find('\n', at) + 1 - at);
    EXPECT_EQ(errors, c.reports) << out;
    EXPECT_NE(out.find(std::string("Destroyed DPEWrapper for DPE ") + c.dpe + "\n"), std::string::npos) << out;
    EXPECT_EQ(clients->numberOfClients(), 0) << c.dpe;
    EXPECT_EQ(clients->numberOfSubscriptions(), 0) << c.dpe;
  }
}

TEST_F(ClientManagerTest, aListBeforeTheFactoryExistsIsReportedNotFollowed) {
  ZorFactory* factory = ZorApiManager::zorFactory;
  ZorApiManager::zorFactory = nullptr;
  reports.clear();
  apply({"a.v"});
  const std::string out = reports.take();
  ZorApiManager::zorFactory = factory;
  EXPECT_NE(out.find("ERROR: ZORClientManager 130 Can not subscribe DPE a.v: no Zor factory yet\n"), std::string::npos)
      << out;
  EXPECT_EQ(clients->numberOfClients(), 0);
  apply({"a.v"});
  EXPECT_EQ(mappingOf("a.v"), "Pub/a");
}

TEST_F(ClientManagerTest, theSameListTwiceCreatesNothingAndRequestsNoResend) {
  publish(1);
  apply({"a.v", "b.v"});
  ValueWrites writes;
  watch("a.v", writes);
  // The start of a subscription may deliver the value before the publisher is known to be alive, then
  // the connection and the value again; once connected, all of that is queued before the next value.
  ASSERT_TRUE(pumpUntil([&] { return clients->findSubscription("Pub")->isConnectedToPublication(); }));
  publish(2);
  ASSERT_TRUE(valueBecomes("a.v", "2"));
  writes.writes = 0;

  reports.clear();
  apply({"a.v", "b.v"});
  EXPECT_EQ(reports.take(), "");
  publish(3);
  ASSERT_TRUE(valueBecomes("a.v", "3"));
  EXPECT_EQ(writes.writes, 1);  // the new value only
  EXPECT_EQ(clients->numberOfClients(), 2);
}

// A list applied again finds the wrappers of the names at the places they stood before, and searches
// for names that moved, came new, or whose wrapper was destroyed since (an invalid DPE's each time).
TEST_F(ClientManagerTest, listsAppliedOneAfterAnotherKeepExactlyTheValidListedDpes) {
  struct Step {
    std::initializer_list<const char*> list;
    const char* turnsBad;  // a DPE whose driver id turns bad before this list, or null
    int created;           // wrappers made by this list
    std::initializer_list<const char*> clientsAfter;
  };
  const Step steps[] = {
      {{"a.v", "nosuch.v", "b.v"}, nullptr, 3, {"a.v", "b.v"}},
      {{"a.v", "nosuch.v", "b.v"}, nullptr, 1, {"a.v", "b.v"}},
      {{"b.v", "a.v"}, nullptr, 0, {"a.v", "b.v"}},
      {{"b.v"}, nullptr, 0, {"b.v"}},
      {{"a.v", "b.v", "d.v", "b.v"}, nullptr, 2, {"a.v", "b.v", "d.v"}},
      {{"a.v", "b.v", "d.v", "b.v"}, nullptr, 0, {"a.v", "b.v", "d.v"}},
      {{"a.v", "b.v", "d.v"}, "d.v", 0, {"a.v", "b.v"}},
      {{"a.v", "b.v", "d.v"}, nullptr, 1, {"a.v", "b.v"}},
      {{}, nullptr, 0, {}},
      {{"e.v", "a.v"}, nullptr, 2, {"a.v", "e.v"}},
  };
  int number = 0;
  for (const Step& step : steps) {
    ++number;
    if (step.turnsBad) setAttribute(std::string(step.turnsBad) + ":_address.._drv_ident", TextVar("OPC"));
    reports.clear();
    apply(step.list);
    const std::string out = reports.take();
    int created = 0;
    for (size_t at = out.find("Created DPEWrapper"); at != std::string::npos; at = out.find("Created DPEWrapper", at + 1))
      ++created;
    EXPECT_EQ(created, step.created) << "step " << number << "\n" << out;
    EXPECT_EQ(clients->numberOfClients(), static_cast<int>(step.clientsAfter.size())) << "step " << number;
    for (const char* dpe : step.clientsAfter) EXPECT_NE(mappingOf(dpe), "none") << "step " << number << " " << dpe;
  }
}

TEST_F(ClientManagerTest, aDpeAddedToAnExistingSubscriptionGetsTheLatestValueAtOnce) {
  publish(3);
  apply({"a.v"});
  ASSERT_TRUE(valueBecomes("a.v", "3"));
  reports.clear();
  apply({"a.v", "b.v"});
  const std::string out = reports.take();
  EXPECT_EQ(out.find("Created subscription"), std::string::npos) << out;
  ASSERT_TRUE(pumpUntil([&] { return stateOf("b.v") == "3.5 true true false"; }));  // no new publish
  EXPECT_EQ(clients->findSubscription("Pub")->getNumberOfMappings(), 2);
  EXPECT_FALSE(clients->findSubscription("Pub")->mustGetLastPubValue());
}

TEST_F(ClientManagerTest, aChangedAddressTakesEffectAtTheNextListChange) {
  publish(4);
  apply({"a.v", "b.v"});
  ASSERT_TRUE(valueBecomes("a.v", "4"));

  // another tag of the same publication: a new mapping on the same subscription, which resends
  setAttribute("a.v:_address.._reference", TextVar("Pub\x1A" "e"));
  EXPECT_EQ(mappingOf("a.v"), "Pub/a");
  apply({"a.v", "b.v"});
  EXPECT_EQ(mappingOf("a.v"), "Pub/e");
  ASSERT_TRUE(valueBecomes("a.v", "104"));

  // another publication: moved there; Pub stays for b.v
  setAttribute("a.v:_address.._reference", TextVar("Other\x1A" "d"));
  apply({"a.v", "b.v"});
  EXPECT_EQ(mappingOf("a.v"), "Other/d");
  ASSERT_TRUE(valueBecomes("a.v", "204"));
  EXPECT_EQ(clients->numberOfSubscriptions(), 2);

  // and b.v follows: Pub is left without mappings and goes
  setAttribute("b.v:_address.._reference", TextVar("Other\x1A" "d"));
  reports.clear();
  apply({"a.v", "b.v"});
  const std::string out = reports.take();
  EXPECT_NE(out.find("Destroyed subscription to Pub\n"), std::string::npos) << out;
  EXPECT_EQ(clients->numberOfSubscriptions(), 1);
  EXPECT_EQ(clients->findSubscription("Other")->getNumberOfMappings(), 2);
}

TEST_F(ClientManagerTest, aDpeThatBecomesInvalidIsRemovedWithItsEmptySubscription) {
  apply({"a.v", "d.v"});
  setAttribute("d.v:_address.._drv_ident", TextVar("OPC"));
  reports.clear();
  apply({"a.v", "d.v", "d.v"});  // listed twice: resolved and reported once
  const std::string out = reports.take();
  const std::string report = "ERROR: CdpeWrapper 92 DPE d.v has bad driver id OPC\n";
  ASSERT_NE(out.find(report), std::string::npos) << out;
  EXPECT_EQ(out.find(report, out.find(report) + 1), std::string::npos) << out;
  EXPECT_NE(out.find("Destroyed subscription to Other\n"), std::string::npos) << out;
  EXPECT_EQ(clients->findClient("d.v"), nullptr);
  EXPECT_EQ(clients->numberOfSubscriptions(), 1);
}

TEST_F(ClientManagerTest, anEmptyListRemovesEverything) {
  apply({"a.v", "b.v", "d.v", "a.v"});
  EXPECT_EQ(clients->numberOfClients(), 3);
  EXPECT_EQ(clients->findSubscription("Pub")->getNumberOfMappings(), 2);
  reports.clear();
  apply({});
  const std::string out = reports.take();
  EXPECT_EQ(clients->numberOfClients(), 0);
  EXPECT_EQ(clients->numberOfSubscriptions(), 0);
  for (const char* line : {"Destroyed client mapping between DPE a.v and publication Pub\x1A" "a\n",
                           "Destroyed DPEWrapper for DPE d.v\n", "Destroyed subscription to Other\n",
                           "Destroyed subscription to Pub\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

// Delivers list changes from inside the dispatch of a running update.
class NestedListChange : public HotLinkWaitForAnswer {
 public:
  using HotLinkWaitForAnswer::hotLinkCallBack;
  NestedListChange(CzorClientManager& clients, std::vector<DynVar> lists) : clients_(clients), lists_(std::move(lists)) {}
  void hotLinkCallBack(DpMsgAnswer&) override {
    for (const DynVar& list : lists_) clients_.updateConfig(&list);
    delivered = true;
  }
  void hotLinkCallBack(DpHLGroup&) override {}
  bool delivered = false;

 private:
  CzorClientManager& clients_;
  std::vector<DynVar> lists_;
};

TEST_F(ClientManagerTest, aListDeliveredDuringAnUpdateIsAppliedWhenItEnds) {
  publish(5);
  NestedListChange nested(*clients, {listOf({"b.v"}), listOf({"c.v", "d.v"})});
  // Its answer is queued now and delivered by the first dispatch of the update's resolutions.
  ASSERT_TRUE(Manager::dpConnect(idOf("clientList.:_original.._value"), Manager::eventId, &nested));
  apply({"a.v"});
  EXPECT_TRUE(nested.delivered);
  EXPECT_EQ(clients->findClient("a.v"), nullptr);
  EXPECT_EQ(clients->findClient("b.v"), nullptr);  // superseded by the latest list
  EXPECT_NE(clients->findClient("c.v"), nullptr);
  EXPECT_NE(clients->findClient("d.v"), nullptr);
  EXPECT_EQ(clients->numberOfClients(), 2);
  ASSERT_TRUE(pumpUntil([&] { return stateOf("d.v") == "205 true true false"; }));
}

// Publishes from inside the dispatch of a running update, while the DPE being resolved is not valid,
// and waits (bounded) until the subscription has handled that data object.
class PublishDuringResolution : public HotLinkWaitForAnswer {
 public:
  using HotLinkWaitForAnswer::hotLinkCallBack;
  explicit PublishDuringResolution(std::function<void()> publishAndWait) : publishAndWait_(std::move(publishAndWait)) {}
  void hotLinkCallBack(DpMsgAnswer&) override {
    publishAndWait_();
    delivered = true;
  }
  void hotLinkCallBack(DpHLGroup&) override {}
  bool delivered = false;

 private:
  std::function<void()> publishAndWait_;
};

// The update queue's length, seen from a test.
struct QueuePeek : ZorApiShared {
  static size_t queued() {
    SmutexGuard guard(dpeUpdateQueueLock);
    return dpeUpdateQueue.size();
  }
};

TEST_F(ClientManagerTest, aValuePublishedWhileItsDpeIsResolvedAgainIsWrittenWithoutAFailedHandler) {
  publish(1);
  apply({"a.v", "b.v"});
  ASSERT_TRUE(pumpUntil([&] { return stateOf("b.v") == "1.5 true true false"; }));
  bool handledWhileResolving = false;
  PublishDuringResolution during([&] {
    publish(2);
    // The address of a.v is being read again: the wrapper still holds its resolution, so the data
    // object is turned into an update at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (QueuePeek::queued() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    handledWhileResolving = QueuePeek::queued() > 0;
  });
  ASSERT_TRUE(Manager::dpConnect(idOf("clientList.:_original.._value"), Manager::eventId, &during));
  reports.clear();
  apply({"a.v", "b.v"});
  ASSERT_TRUE(during.delivered);
  EXPECT_TRUE(handledWhileResolving);
  EXPECT_TRUE(pumpUntil([&] { return stateOf("a.v") == "2 true true false" && stateOf("b.v") == "2.5 true true false"; }))
      << stateOf("a.v") << " / " << stateOf("b.v");
  const std::string out = reports.take();
  EXPECT_EQ(out.find("Execption"), std::string::npos) << out;
  EXPECT_FALSE(clients->findSubscription("Pub")->mustGetLastPubValue());
}

// Lists longer than one batch of resolutions: kBig DPEs big0.v ... reading tag t<i> of publication Big.
constexpr int kBig = 3 * CzorClientManager::kResolutionBatch - 100;

std::string bigProject() {
  std::string text = std::string(clientProject);
  for (int i = 0; i < kBig; ++i) {
    const std::string n = std::to_string(i);
    text += "dp big" + n + " I\naddress big" + n + ".v \"ZOR\" \"Big\\x1At" + n + "\"\n";
  }
  return text;
}

DynVar bigList() {
  DynVar list(TEXT_VAR);
  for (int i = 0; i < kBig; ++i) list.append(TextVar(("big" + std::to_string(i) + ".v").c_str()));
  return list;
}

// Sends one value through the update queue when the update's first dispatch delivers the connect's
// answer, and notes how many DPEs the manager held when the value's hot link came back.
class ValueDuringUpdate : public HotLinkWaitForAnswer {
 public:
  using HotLinkWaitForAnswer::hotLinkCallBack;
  ValueDuringUpdate(const CzorClientManager& clients, DpIdentifier value) : clients_(clients), value_(value) {}
  void hotLinkCallBack(DpMsgAnswer&) override {
    if (sent) return;
    sent = true;
    auto* list = new DpIdValueList;
    list->appendItem(value_, new IntegerVar(42));
    ZorApiShared::sendListOfUpdatesToPVSS(list, new TimeVar(1, 0));
  }
  void hotLinkCallBack(DpHLGroup&) override {
    if (clientsWhenWritten < 0) clientsWhenWritten = clients_.numberOfClients();
  }
  bool sent = false;
  int clientsWhenWritten = -1;

 private:
  const CzorClientManager& clients_;
  DpIdentifier value_;
};

class ClientManagerBigListTest : public ClientManagerTest {
 protected:
  void SetUp() override {
    startWith("", bigProject());
    startClients();
  }
};

TEST_F(ClientManagerBigListTest, aChangedAddressIsFollowedInEveryBatch) {
  DynVar list = bigList();
  clients->updateConfig(&list);
  ASSERT_EQ(clients->numberOfClients(), kBig);
  const int moved[] = {3, CzorClientManager::kResolutionBatch + 7, kBig - 1};
  for (int i : moved) setAttribute("big" + std::to_string(i) + ".v:_address.._reference", TextVar("Other\x1Amoved"));
  setAttribute("big5.v:_address.._drv_ident", TextVar("OPC"));
  clients->updateConfig(&list);
  for (int i : moved) EXPECT_EQ(mappingOf(("big" + std::to_string(i) + ".v").c_str()), "Other/moved") << i;
  for (int i : {0, 4, CzorClientManager::kResolutionBatch, kBig - 2})
    EXPECT_EQ(mappingOf(("big" + std::to_string(i) + ".v").c_str()), "Big/t" + std::to_string(i)) << i;
  EXPECT_EQ(clients->findClient("big5.v"), nullptr);
  EXPECT_EQ(clients->numberOfClients(), kBig - 1);
  EXPECT_EQ(clients->findSubscription("Other")->getNumberOfMappings(), 3);
}

TEST_F(ClientManagerBigListTest, valuesQueuedWhileAListIsAppliedAreSentBeforeItEnds) {
  ValueDuringUpdate during(*clients, idOf("a.v:_original.._value"));
  ASSERT_TRUE(Manager::dpConnect(idOf("a.v:_original.._value"), Manager::eventId, &during));
  DynVar list = bigList();
  clients->updateConfig(&list);
  ASSERT_TRUE(during.sent);
  // Sent after the first batch at the latest, so its hot link came while the next one was read.
  EXPECT_GE(during.clientsWhenWritten, 0);
  EXPECT_LE(during.clientsWhenWritten, 2 * CzorClientManager::kResolutionBatch);
  EXPECT_EQ(valueOf("a.v:_original.._value"), "42");
  Manager::dpDisconnect(&during);
}

TEST_F(ClientManagerTest, thePublicationsConnectionStateReachesTheInvalidBits) {
  publish(6);
  apply({"a.v", "d.v"});
  ASSERT_TRUE(pumpUntil([&] { return stateOf("a.v") == "6 true true false"; }));
  publisherFactory->destroyPublication(pub);
  pub = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return valueOf("a.v:_original.._exp_inv") == "true"; }));
  EXPECT_EQ(stateOf("d.v"), "206 true true false");
  pub = publisherFactory->createPublication("Pub", nullptr);
  publish(9);
  ASSERT_TRUE(pumpUntil([&] { return stateOf("a.v") == "9 true true false"; }));
}

// The same through a real broker.
class ClientManagerOverMqtt : public ClientManagerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker.start()) << broker.log();
    startWith(broker.url());
    startClients();
  }
  void TearDown() override {
    ClientManagerTest::TearDown();
    broker.stop();
  }
  MosquittoBroker broker;
};

TEST_F(ClientManagerOverMqtt, valuesAndConnectionChangesArriveThroughTheBroker) {
  publish(11, 1234567891);
  apply({"a.v", "c.v", "d.v"});
  ASSERT_TRUE(pumpUntil([&] { return stateOf("d.v") == "211 true true false"; }));
  // The connection's invalid bits are timed now; the value that follows it brings its own time back.
  ASSERT_TRUE(pumpUntil([&] {
    return stateOf("c.v") == "\"t11\" true true false" && sourceTimeOf("a.v").getTotalMilliSeconds() == 1234567891;
  })) << stateOf("c.v") << " " << sourceTimeOf("a.v").getTotalMilliSeconds();
  publish(12);
  ASSERT_TRUE(valueBecomes("a.v", "12"));
  publisherFactory->destroyPublication(other);
  other = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return valueOf("d.v:_original.._exp_inv") == "true"; }));
  EXPECT_EQ(valueOf("a.v:_original.._exp_inv"), "false");
}

// A broker that hangs without closing its connections: with the default keep-alive the elements are
// invalid within 10 s (1.5 keep-alives and the main loop), and valid again once it answers.
TEST_F(ClientManagerOverMqtt, aFrozenBrokerSetsTheInvalidBitsWithinTenSeconds) {
  publish(21);
  apply({"a.v", "d.v"});
  ASSERT_TRUE(pumpUntil([&] { return stateOf("a.v") == "21 true true false"; })) << stateOf("a.v");
  broker.freeze();
  const bool invalid = pumpUntil(
      [&] { return valueOf("a.v:_original.._exp_inv") == "true" && valueOf("d.v:_original.._exp_inv") == "true"; },
      10000);
  broker.thaw();
  ASSERT_TRUE(invalid) << stateOf("a.v") << " / " << stateOf("d.v");
  EXPECT_EQ(valueOf("a.v:_original.._value"), "21");
  ASSERT_TRUE(pumpUntil([&] { return stateOf("a.v") == "21 true true false"; }, 30000)) << stateOf("a.v");
  publish(22);
  EXPECT_TRUE(valueBecomes("a.v", "22"));
}

}  // namespace
