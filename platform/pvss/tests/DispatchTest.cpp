/*
 * Checks how the manager API delivers answers and hot links through Manager::dispatch: the
 * start-up states, dpGet answers left for a later dispatch, and one hot link per connect per
 * write. It also covers bounded and wakeable waits, callbacks that run with no lock held and can
 * dispatch again, and signal delivery. The deletion tests cover receivers handed over for
 * deletion, including when a callback throws. GetHandler records answers, while listOf and
 * setValue build identifier lists and write single values as the manager.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

#include "TestProject.h"
#include "sim/Dispatcher.h"

using DispatchTest = ManagerFixture;

namespace {

// Collects dpGet answers.
class GetHandler : public WaitForAnswer {
 public:
  // The optional flag lets a test see when the handler is destroyed, including by the dispatcher
  // for a receiver handed over with deletion.
  explicit GetHandler(bool* deleted = nullptr) : deleted_(deleted) {}
  ~GetHandler() override {
    if (deleted_) *deleted_ = true;
  }
  // Flattens every item of every group into items, then runs the optional hook, which tests use to
  // throw or to nest further calls.
  void callBack(DpMsgAnswer& answer) override {
    ++calls;
    for (AnswerGroup* g = answer.getFirstGroup(); g; g = answer.getNextGroup())
      for (AnswerItem* i = g->getFirstItem(); i; i = g->getNextItem()) items.push_back(Recorder::describe(*i));
    if (onAnswer) onAnswer();
  }
  int calls = 0;
  std::vector<Recorder::Item> items;
  std::function<void()> onAnswer;

 private:
  bool* deleted_;
};

DpIdentList listOf(std::initializer_list<const char*> names) {
  DpIdentList list;
  for (const char* n : names) list.append(idOf(n));
  return list;
}

// Writes through Manager::dpSetTimed with no receiver, using t as the source time.
void setValue(const char* name, const Variable& v, const TimeVar& t = TimeVar()) {
  DpIdValueList list;
  list.appendItem(idOf(name), v);
  Manager::dpSetTimed(t, list, Manager::eventId, nullptr, PVSS_TRUE);
}

}  // namespace

// connectToData alone leaves the state at STATE_INIT; only a dispatch moves it to STATE_ADJUST,
// and connectToEvent then reaches STATE_RUNNING.
TEST_F(DispatchTest, connectToDataLeavesInitWithinTheFirstDispatch) {
  EXPECT_EQ(Manager::manPtr, manager.get());
  EXPECT_EQ(Manager::managerState, STATE_INIT);
  Manager::connectToData(3, nullptr, 0);
  EXPECT_EQ(Manager::managerState, STATE_INIT);
  long sec = 1, usec = 0;
  Manager::dispatch(sec, usec);
  EXPECT_EQ(Manager::managerState, STATE_ADJUST);
  Manager::connectToEvent(0);
  EXPECT_EQ(Manager::managerState, STATE_RUNNING);
}

TEST_F(DispatchTest, connectAndStartReturnsRunningWithTheAnswerConsumed) {
  ASSERT_EQ(Manager::managerState, STATE_INIT);
  Manager::connectAndStart();
  EXPECT_EQ(Manager::managerState, STATE_RUNNING);
  // queued() of 0 shows that connectAndStart consumed its own answer from the dispatcher queue.
  EXPECT_EQ(pvsssim::Dispatcher::instance().queued(), 0u);
}

TEST_F(DispatchTest, dpGetIsAnsweredInALaterDispatchNeverInsideTheCall) {
  GetHandler handler;
  ASSERT_TRUE(Manager::dpGet(listOf({"pump1.speed:_online.._value", "pump1.tags:_original.._value"}), Manager::eventId,
                             &handler, PVSS_FALSE));
  EXPECT_EQ(handler.calls, 0);
  dispatchPending();
  EXPECT_EQ(handler.calls, 1);
  ASSERT_EQ(handler.items.size(), 2u);
  EXPECT_EQ(handler.items[0].name, "System1:pump1.speed:_online.._value");
  EXPECT_EQ(handler.items[0].value, "1.5");
  EXPECT_EQ(handler.items[1].name, "System1:pump1.tags:_original.._value");
  EXPECT_EQ(handler.items[1].value, "[\"a\", \"b\"]");
  dispatchPending();
  EXPECT_EQ(handler.calls, 1);  // one answer only
}

// An absent address config reads _type 0 and gives no value for its texts, and a structure has no
// value either. Each of them still gets an item, so the answer has five items in request order.
TEST_F(DispatchTest, unreadableAttributesComeWithoutValue) {
  GetHandler handler;
  Manager::dpGet(listOf({"pump2.speed:_address.._type", "pump2.speed:_address.._drv_ident",
                         "pump2.speed:_address.._reference", "pump1.speed:_address.._drv_ident", "pump1.state"}),
                 Manager::eventId, &handler, PVSS_FALSE);
  ASSERT_TRUE(dispatchUntil([&] { return handler.calls == 1; }));
  ASSERT_EQ(handler.items.size(), 5u);
  EXPECT_EQ(handler.items[0].value, "0");
  EXPECT_EQ(handler.items[1].value, "-");
  EXPECT_EQ(handler.items[2].value, "-");
  EXPECT_EQ(handler.items[3].value, "\"ZOR\"");
  EXPECT_EQ(handler.items[4].value, "-");
}

// With deletion the handler dies inside dispatch after its callback; without it, only the end of
// its own scope destroys it.
TEST_F(DispatchTest, theAnswerObjectIsDeletedOnlyWhenAskedFor) {
  bool deleted = false;
  Manager::dpGet(listOf({"pump1.speed"}), Manager::eventId, new GetHandler(&deleted), PVSS_TRUE);
  EXPECT_FALSE(deleted);
  dispatchPending();
  EXPECT_TRUE(deleted);

  bool kept = false;
  {
    GetHandler handler(&kept);
    Manager::dpGet(listOf({"pump1.speed"}), Manager::eventId, &handler, PVSS_FALSE);
    dispatchPending();
    EXPECT_EQ(handler.calls, 1);
    EXPECT_FALSE(kept);
  }
  EXPECT_TRUE(kept);
}

TEST_F(DispatchTest, aCallbackThatDispatchesAgainReceivesFurtherMessages) {
  // The way a wrapper waits for a value inside a configuration callback.
  Recorder outer;
  GetHandler inner;
  int innerSeenInside = -1;
  // The callback keeps calling dispatch with a 200-microsecond wait until inner is answered, so
  // the dispatcher must allow this re-entry from inside a callback.
  outer.onAnswer = [&] {
    Manager::dpGet(listOf({"pump2.speed"}), Manager::eventId, &inner, PVSS_FALSE);
    while (inner.calls == 0) {
      long sec = 0, usec = 200;
      Manager::dispatch(sec, usec);
    }
    innerSeenInside = inner.calls;
  };
  Recorder second;
  ASSERT_TRUE(Manager::dpConnect(idOf("pump1.speed:_online.._value"), Manager::eventId, &outer, PVSS_FALSE));
  ASSERT_TRUE(Manager::dpConnect(idOf("pump2.speed:_online.._value"), Manager::eventId, &second, PVSS_FALSE));
  ASSERT_TRUE(dispatchUntil([&] { return outer.answers == 1 && second.answers == 1; }));
  EXPECT_EQ(innerSeenInside, 1);
  EXPECT_EQ(inner.calls, 1);
  EXPECT_EQ(second.answers, 1);  // delivered by the nested dispatch, not twice
}

// The three receivers share the pump1.speed and pump2.speed items, so the test can count which
// connects each write touches.
TEST_F(DispatchTest, oneHotLinkPerConnectPerWriteWithAllItemsOfTheConnect) {
  Recorder triple, pair, other;
  Manager::dpConnect(listOf({"pump1.speed:_online.._value", "pump1.speed:_online.._stime", "pump1.speed:_online.._invalid"}),
                     Manager::eventId, &triple, PVSS_FALSE);
  Manager::dpConnect(listOf({"pump1.speed:_online.._value", "pump2.speed:_online.._value"}), Manager::eventId, &pair,
                     PVSS_FALSE);
  Manager::dpConnect(listOf({"pump2.speed:_online.._value"}), Manager::eventId, &other, PVSS_FALSE);
  ASSERT_TRUE(dispatchUntil([&] { return triple.answers && pair.answers && other.answers; }));
  ASSERT_EQ(triple.lastAnswer.size(), 3u);
  EXPECT_EQ(triple.lastAnswer[0].value, "1.5");

  // One write of three attributes of pump1.speed.
  DpIdValueList list;
  list.appendItem(idOf("pump1.speed:_original.._value"), new FloatVar(7.25));
  list.appendItem(idOf("pump1.speed:_original.._exp_inv"), new BitVar(true));
  list.appendItem(idOf("pump1.speed:_original.._userbit1"), new BitVar(true));
  // Seconds 1700000000 plus 250 milliseconds show in the _stime item as .250Z. The write touches
  // three attributes, and exp_inv reads as _invalid true, yet triple gets one hot link.
  EXPECT_TRUE(Manager::dpSetTimed(TimeVar(1700000000, 250), list, Manager::eventId, nullptr, PVSS_TRUE));
  EXPECT_EQ(triple.hotLinks, 0);  // nothing inside the call
  dispatchPending();
  EXPECT_EQ(triple.hotLinks, 1);
  EXPECT_EQ(pair.hotLinks, 1);
  EXPECT_EQ(other.hotLinks, 0);
  ASSERT_EQ(triple.lastHotLink.size(), 3u);
  EXPECT_EQ(triple.lastHotLink[0].name, "System1:pump1.speed:_online.._value");
  EXPECT_EQ(triple.lastHotLink[0].value, "7.25");
  EXPECT_EQ(triple.lastHotLink[1].value, "2023-11-14T22:13:20.250Z");
  EXPECT_EQ(triple.lastHotLink[2].value, "true");
  ASSERT_EQ(pair.lastHotLink.size(), 2u);
  // pair's second item, pump2.speed, is sent with its unchanged 0 because a hot link carries every
  // item of the connect.
  EXPECT_EQ(pair.lastHotLink[1].value, "0");

  // The same value again still counts as a change; a write of pump2 touches the other two connects.
  setValue("pump1.speed:_original.._value", FloatVar(7.25));
  setValue("pump2.speed", IntegerVar(3));
  dispatchPending();
  // triple gets one more for the repeated value, pair gets two more, one per write, and other gets
  // one for the pump2 write only.
  EXPECT_EQ(triple.hotLinks, 2);
  EXPECT_EQ(pair.hotLinks, 3);
  EXPECT_EQ(other.hotLinks, 1);
  EXPECT_EQ(other.lastHotLink[0].value, "3");

  // Writes of an address config do not touch value connects.
  setValue("pump1.speed:_address.._reference", TextVar("x"));
  dispatchPending();
  EXPECT_EQ(triple.hotLinks, 2);
}

// dispatch counts down the wait left in sec and usec, so after the full 50 ms almost nothing
// remains.
TEST_F(DispatchTest, dispatchWaitsAtMostTheTimeGiven) {
  auto start = std::chrono::steady_clock::now();
  long sec = 0, usec = 50000;
  Manager::dispatch(sec, usec);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(45));
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  EXPECT_EQ(sec, 0);
  EXPECT_LT(usec, 10000);
}

// A write from another thread must end a 10-second dispatch wait early; the 5-second bound checks
// the wake, not the timeout.
TEST_F(DispatchTest, dispatchWakesAtOnceWhenAnotherThreadWrites) {
  Recorder r;
  Manager::dpConnect(idOf("pump1.speed:_online.._value"), Manager::eventId, &r, PVSS_FALSE);
  ASSERT_TRUE(dispatchUntil([&] { return r.answers == 1; }));
  std::thread writer([] {
    std::string error;
    pvsssim::SimulatedProject::instance().writeOne(idOf("pump1.speed"), FloatVar(2.0), TimeVar(), error);
  });
  auto start = std::chrono::steady_clock::now();
  while (r.hotLinks == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    long sec = 10, usec = 0;
    Manager::dispatch(sec, usec);
  }
  writer.join();
  EXPECT_EQ(r.hotLinks, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The stand-in's own wake: ends a dispatch that waits, or, given before, the next one, without waiting.
TEST_F(DispatchTest, wakeDispatchEndsTheWaitNowOrTheNextOne) {
  for (bool before : {false, true}) {
    SCOPED_TRACE(before ? "woken before the dispatch" : "woken during the dispatch");
    auto start = std::chrono::steady_clock::now();
    std::thread waker;
    if (before)
      Manager::wakeDispatch();
    else
      waker = std::thread([] { Manager::wakeDispatch(); });
    long sec = 30, usec = 0;
    Manager::dispatch(sec, usec);
    if (waker.joinable()) waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // sec above 10 of the 30 asked for shows that dispatch returned early and left the rest of the
    // wait in sec.
    EXPECT_GT(sec, 10);
  }
}

// If a lock were held while the callback runs, the other thread's writeOne would block and
// wait_for would time out. The callback also reads names and writes through the API, and the hot
// link of its own write waits for the next dispatch.
TEST_F(DispatchTest, noLockIsHeldWhileACallbackRuns) {
  Recorder r;
  bool otherThreadWrote = false;
  r.onHotLink = [&] {
    // Only the first hot link does this work, so the second hot link, which the callback itself
    // causes, returns at once.
    if (r.hotLinks > 1) return;
    // Another thread can write while this callback runs, and this callback can use the API.
    auto done = std::async(std::launch::async, [] {
      std::string error;
      return pvsssim::SimulatedProject::instance().writeOne(idOf("pump2.speed"), IntegerVar(9), TimeVar(), error);
    });
    otherThreadWrote = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready && done.get();
    DpIdentifier id;
    EXPECT_TRUE(Manager::getId("pump1.speed", id));
    setValue("pump1.speed", FloatVar(11));  // queues a further hot link to this receiver
  };
  Manager::dpConnect(idOf("pump1.speed:_online.._value"), Manager::eventId, &r, PVSS_FALSE);
  setValue("pump1.speed", FloatVar(10));
  dispatchPending();  // the answer and the first hot link
  EXPECT_EQ(r.hotLinks, 1);
  EXPECT_TRUE(otherThreadWrote);
  dispatchPending();  // the hot link queued by the callback comes with the next dispatch
  EXPECT_EQ(r.hotLinks, 2);
  EXPECT_EQ(r.lastHotLink[0].value, "11");
}

// Three ways a receiver stops receiving. When it is destroyed with messages queued, they are
// dropped and its connect goes. When it is disconnected, a second disconnect reports false. When
// the dispatcher owns it, resetting the manager deletes it.
TEST_F(DispatchTest, aDestroyedOrDisconnectedReceiverGetsNothingMore) {
  auto* gone = new Recorder;
  Manager::dpConnect(idOf("pump1.speed"), Manager::eventId, gone, PVSS_FALSE);
  setValue("pump1.speed", FloatVar(1));
  delete gone;  // its answer and hot link are queued
  dispatchPending();
  EXPECT_EQ(pvsssim::SimulatedProject::instance().connectCount(), 0u);

  Recorder r;
  Manager::dpConnect(idOf("pump1.speed"), Manager::eventId, &r, PVSS_FALSE);
  dispatchPending();
  EXPECT_TRUE(Manager::dpDisconnect(&r));
  setValue("pump1.speed", FloatVar(2));
  dispatchPending();
  EXPECT_EQ(r.hotLinks, 0);
  EXPECT_FALSE(Manager::dpDisconnect(&r));

  bool deleted = false;
  struct Owned : Recorder {
    bool* flag;
    explicit Owned(bool* f) : flag(f) {}
    ~Owned() override { *flag = true; }
  };
  Manager::dpConnect(idOf("pump1.speed"), Manager::eventId, new Owned(&deleted), PVSS_TRUE);
  manager.reset();  // connects with deletion end with the manager
  EXPECT_TRUE(deleted);
}

// Refused cases: a list with an identifier naming nothing, an empty list, and a null receiver.
// None of them queues an answer or leaves a connect behind.
TEST_F(DispatchTest, connectsOfUnknownIdentifiersAreRefused) {
  Recorder r;
  DpIdentList list;
  list.append(idOf("pump1.speed"));
  list.append(DpIdentifier(1, 77, 0, 0, 0, 0));
  EXPECT_FALSE(Manager::dpConnect(list, Manager::eventId, &r, PVSS_FALSE));
  EXPECT_FALSE(Manager::dpConnect(DpIdentList(), Manager::eventId, &r, PVSS_FALSE));
  EXPECT_FALSE(Manager::dpConnect(idOf("pump1.speed"), Manager::eventId, nullptr, PVSS_FALSE));
  dispatchPending();
  EXPECT_EQ(r.answers, 0);
  EXPECT_EQ(pvsssim::SimulatedProject::instance().connectCount(), 0u);
}

namespace {
class SignalManager : public Manager {
 public:
  SignalManager() : Manager(ManagerIdentifier(0, API_MAN, 1, 0)) {}
  void signalHandler(int sig) override { received.push_back(sig); }
  std::vector<int> received;
};
}  // namespace

// Without a manager, sigHdl ignores the signal. With one, raise only records it, and signalHandler
// runs in the next dispatch, which also ends that dispatch's five-second wait early.
TEST(DispatchSignals, signalsReachTheManagerInsideDispatch) {
  Manager::sigHdl(SIGUSR1);  // no manager: ignored
  SignalManager m;
  signal(SIGUSR1, Manager::sigHdl);
  raise(SIGUSR1);
  EXPECT_TRUE(m.received.empty());  // not inside the handler
  auto start = std::chrono::steady_clock::now();
  long sec = 5, usec = 0;
  Manager::dispatch(sec, usec);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(m.received, std::vector<int>{SIGUSR1});
  signal(SIGUSR1, SIG_DFL);
}

// isA tells receiver kinds apart, and a Recorder is a hot-link receiver. A connected plain
// WaitForAnswer gets both the first answer and each change through callBack, hence two calls.
TEST_F(DispatchTest, receiverKindsAndTheirForwarding) {
  Recorder r;
  EXPECT_EQ(r.isA(), HOT_LINK_ANSWER);
  EXPECT_EQ(HOT_LINK_ANSWER, 1);
  GetHandler plain;
  EXPECT_EQ(plain.isA(), WAIT_FOR_ANSWER);

  // callBack goes to hotLinkCallBack(DpMsgAnswer&), the two-argument form to hotLinkCallBack(DpHLGroup&).
  DpMsgAnswer answer;
  answer.addGroup().appendItem(idOf("pump1.speed"), new FloatVar(1));
  static_cast<WaitForAnswer&>(r).callBack(answer);
  EXPECT_EQ(r.answers, 1);
  DpHLGroup group;
  group.appendItem(idOf("pump1.speed"), new FloatVar(2));
  static_cast<HotLinkWaitForAnswer&>(r).hotLinkCallBack(DpMsg(DP_MSG_HOTLINK), group);
  EXPECT_EQ(r.hotLinks, 1);
  EXPECT_EQ(r.lastHotLink[0].value, "2");

  // A plain receiver that is connected gets each change as an answer.
  Manager::dpConnect(idOf("pump1.speed"), Manager::eventId, &plain, PVSS_FALSE);
  setValue("pump1.speed", FloatVar(4));
  dispatchPending();
  EXPECT_EQ(plain.calls, 2);
  EXPECT_EQ(plain.items.back().value, "4");
}

// The exception leaves dispatch right after thrower's answer; after's answer stays queued and the
// next dispatch delivers it without repeating thrower's.
TEST_F(DispatchTest, anExceptionFromACallbackLeavesDispatchAndTheRestStaysQueued) {
  Recorder thrower, after;
  thrower.onAnswer = [] { throw std::runtime_error("callback failed"); };
  Manager::dpConnect(idOf("pump1.speed"), Manager::eventId, &thrower, PVSS_FALSE);
  Manager::dpConnect(idOf("pump2.speed"), Manager::eventId, &after, PVSS_FALSE);
  long sec = 0, usec = 0;
  EXPECT_THROW(Manager::dispatch(sec, usec), std::runtime_error);
  EXPECT_EQ(thrower.answers, 1);
  EXPECT_EQ(after.answers, 0);
  dispatchPending();
  EXPECT_EQ(thrower.answers, 1);
  EXPECT_EQ(after.answers, 1);
}

// A receiver handed over for deletion is deleted on every path: after its callback, when the callback
// throws, and when it is disconnected before its answer came.
TEST_F(DispatchTest, aReceiverHandedOverForDeletionIsDeletedOnEveryPath) {
  struct Case {
    const char* path;
    bool throws;
    bool disconnectFirst;
  } cases[] = {{"callback returns", false, false}, {"callback throws", true, false}, {"disconnected first", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool deleted = false;
    auto* handler = new GetHandler(&deleted);
    if (c.throws) handler->onAnswer = [] { throw std::runtime_error("callback failed"); };
    ASSERT_TRUE(Manager::dpGet(listOf({"pump1.speed"}), Manager::eventId, handler, PVSS_TRUE));
    if (c.disconnectFirst) Manager::dpDisconnect(handler);
    long sec = 0, usec = 0;
    if (c.throws)
      EXPECT_THROW(Manager::dispatch(sec, usec), std::runtime_error);
    else
      Manager::dispatch(sec, usec);
    EXPECT_TRUE(deleted);
    // Nothing may stay queued after a single dispatch on any of the three paths, the throwing one
    // included.
    EXPECT_EQ(pvsssim::Dispatcher::instance().queued(), 0u);
  }
}
