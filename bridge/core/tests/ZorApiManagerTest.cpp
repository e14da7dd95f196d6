// ZorApiManager in-process: start-up against the simulated project and the in-process Zor transport,
// and the update queue between producer threads and the main loop, observed through hot links.
#include "core/ZorApiManager.h"

#include <gtest/gtest.h>
#include <pvss.h>
#include <unistd.h>
#include <zor.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/UpdateShelf.h"
#include "core/ZorApiResources.h"

namespace {

namespace fs = std::filesystem;

// Counts how often lists and times handed to the queue are destroyed.
std::atomic<int> listsFreed{0};
std::atomic<int> timesFreed{0};

class CountedList : public DpIdValueList {
 public:
  ~CountedList() override { ++listsFreed; }
};

class CountedTime : public TimeVar {
 public:
  CountedTime(long long seconds, long long milliSeconds) : TimeVar(seconds, milliSeconds) {}
  ~CountedTime() override { ++timesFreed; }
};

// Exposes the steps of run() so that a test drives the main loop pass by pass.
class TestManager : public ZorApiManager {
 public:
  using ZorApiManager::mainLoopPass;
  using ZorApiManager::sendQueuedUpdates;
  using ZorApiManager::startUp;
  using ZorApiManager::producersWaitingAtBound;
};

// One hot link of a connect of (value, source time) of one element.
struct Seen {
  int value;
  long long stimeMs;
};

// Receives the answer and the hot links of one connect; the answer may run a hook inside dispatch.
class Recorder : public HotLinkWaitForAnswer {
 public:
  using HotLinkWaitForAnswer::hotLinkCallBack;
  std::function<void()> onAnswer;
  int answers = 0;
  std::vector<Seen> hotLinks;
  bool malformed = false;

  void hotLinkCallBack(DpMsgAnswer&) override {
    ++answers;
    if (onAnswer) onAnswer();
  }
  void hotLinkCallBack(DpHLGroup& group) override {
    const DpVCItem* value = group.getFirstItem();
    const DpVCItem* stime = group.getNextItem();
    if (!value || !stime || !value->getValuePtr() || !stime->getValuePtr() ||
        value->getValuePtr()->isA() != INTEGER_VAR || stime->getValuePtr()->isA() != TIME_VAR) {
      malformed = true;
      return;
    }
    hotLinks.push_back({static_cast<const IntegerVar*>(value->getValuePtr())->getValue(),
                        static_cast<const TimeVar*>(stime->getValuePtr())->getTotalMilliSeconds()});
  }
};

class ZorApiManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zorapimanager_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "project.dpl") << kDatapointFile;
    std::ofstream(dir / "config") << "[simulation]\ndatapointFile = \"project.dpl\"\n"
                                     "[zor]\npublisherName = \"coreUnderTest\"\n";
    setenv("ZOR_BROKER", "inproc:coreTest", 1);
    Resources::reset();
    std::string program = "zorbridge", option = "-config", path = (dir / "config").string(), num = "-num", three = "3";
    char* argv[] = {program.data(), option.data(), path.data(), num.data(), three.data(), nullptr};
    int argc = 5;
    ZorApiResources::init(argc, argv);
    manager = std::make_unique<TestManager>();
    manager->startUp();
    listsFreed = 0;
    timesFreed = 0;
  }

  void TearDown() override {
    manager.reset();
    delete ZorApiManager::zorFactory;
    ZorApiManager::zorFactory = nullptr;
    Resources::reset();
    fs::remove_all(dir);
  }

  DpIdentifier id(const char* name) {
    DpIdentifier result;
    EXPECT_TRUE(Manager::getId(name, result)) << name;
    return result;
  }

  // Connects (value, source time) of `element` to `recorder` and passes until the answer is in.
  void connect(const char* element, Recorder& recorder) {
    DpIdentList items;
    items.append(id((std::string(element) + ":_original.._value").c_str()));
    items.append(id((std::string(element) + ":_original.._stime").c_str()));
    ASSERT_TRUE(Manager::dpConnect(items, Manager::eventId, &recorder));
  }

  static constexpr const char* kDatapointFile = "type Seq\nvalue int\nother int\nend\ndp seq Seq\n";
  fs::path dir;
  std::unique_ptr<TestManager> manager;
};

TEST_F(ZorApiManagerTest, startUpConnectsAndCreatesTheFactoryWithThePublisherName) {
  const ManagerIdentifier& me = manager->getMyManagerId();
  EXPECT_EQ(me.getSystem(), 0);
  EXPECT_EQ(me.getManType(), API_MAN);
  EXPECT_EQ(me.getManNum(), 3);
  EXPECT_EQ(me.getSubtype(), 0);
  EXPECT_EQ(Manager::manPtr, manager.get());
  EXPECT_EQ(Manager::managerState, STATE_RUNNING);
  ASSERT_NE(ZorApiManager::zorFactory, nullptr);
  EXPECT_STREQ(ZorApiManager::zorFactory->getPublisherName(), "coreUnderTest");
}

// Updates enqueued by several threads while the main thread is inside one dispatch all go out in the
// next pass: in enqueue order, each with its own source time, each list and time freed once.
TEST_F(ZorApiManagerTest, updatesQueuedDuringOneDispatchAreAllSentInTheNextPass) {
  constexpr int kThreads = 4, kPerThread = 250, kTotal = kThreads * kPerThread;
  constexpr long long kBaseSeconds = 1'800'000'000;
  const DpIdentifier value = id("seq.value:_original.._value");

  Recorder recorder;
  std::mutex orderLock;  // makes the enqueue order known: ticket and enqueue happen together
  int nextTicket = 0;
  recorder.onAnswer = [&] {
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) {
          std::lock_guard<std::mutex> guard(orderLock);
          const int ticket = nextTicket++;
          auto* list = new CountedList;
          list->appendItem(value, IntegerVar(ticket));
          ZorApiManager::sendListOfUpdatesToPVSS(list, new CountedTime(kBaseSeconds, ticket * 7));
        }
      });
    for (auto& p : producers) p.join();
  };
  connect("seq.value", recorder);

  // The first pass delivers the connect's answer, inside which everything is enqueued.
  for (int pass = 0; pass < 1000 && recorder.answers == 0; ++pass) manager->mainLoopPass();
  ASSERT_EQ(recorder.answers, 1);
  ASSERT_EQ(nextTicket, kTotal);
  EXPECT_TRUE(recorder.hotLinks.empty());
  EXPECT_EQ(listsFreed, 0);

  manager->mainLoopPass();
  EXPECT_FALSE(recorder.malformed);
  ASSERT_EQ(recorder.hotLinks.size(), static_cast<size_t>(kTotal));
  for (int i = 0; i < kTotal; ++i) {
    ASSERT_EQ(recorder.hotLinks[i].value, i) << "hot link " << i;
    ASSERT_EQ(recorder.hotLinks[i].stimeMs, kBaseSeconds * 1000 + i * 7) << "hot link " << i;
  }
  EXPECT_EQ(listsFreed, kTotal);
  EXPECT_EQ(timesFreed, kTotal);

  // Nothing is sent twice.
  manager->mainLoopPass();
  manager->mainLoopPass();
  EXPECT_EQ(recorder.hotLinks.size(), static_cast<size_t>(kTotal));
  EXPECT_EQ(listsFreed, kTotal);
  EXPECT_EQ(timesFreed, kTotal);
}

// An update enqueued by another thread ends the main thread's dispatch at once, however long its wait.
TEST_F(ZorApiManagerTest, anEnqueueWakesTheDispatchAtOnce) {
  Recorder recorder;
  connect("seq.value", recorder);
  manager->mainLoopPass();
  ASSERT_EQ(recorder.answers, 1);

  const auto start = std::chrono::steady_clock::now();
  std::thread producer([&] {
    auto* list = new DpIdValueList;
    list->appendItem(id("seq.value"), IntegerVar(42));
    ZorApiManager::sendListOfUpdatesToPVSS(list, new TimeVar(1'700'000'000, 0));
  });
  long sec = 30, usec = 0;
  Manager::dispatch(sec, usec);
  producer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  TestManager::sendQueuedUpdates();
  manager->mainLoopPass();
  ASSERT_EQ(recorder.hotLinks.size(), 1u);
  EXPECT_EQ(recorder.hotLinks[0].value, 42);
}

// At the bound a producer waits for the main loop to take the queue; nothing is dropped and the order
// stays. A main loop that does not drain (it may be waiting for that very producer) lets it go on
// after a while, above the bound, so the two never wait for each other.
TEST_F(ZorApiManagerTest, atTheBoundTheProducerWaitsAndNothingIsDropped) {
  constexpr int kTotal = static_cast<int>(ZorApiManager::kQueueBound) + 100;
  const DpIdentifier value = id("seq.value:_original.._value");
  Recorder recorder;
  connect("seq.value", recorder);
  manager->mainLoopPass();  // also makes this thread the draining one
  ASSERT_EQ(recorder.answers, 1);

  auto enqueue = [&](int n) {
    auto* list = new DpIdValueList;
    list->appendItem(value, IntegerVar(n));
    ZorApiManager::sendListOfUpdatesToPVSS(list, new TimeVar(1'700'000'000, n));
  };
  std::atomic<int> sent{0};
  std::thread producer([&] {
    for (int n = 0; n < kTotal; ++n) {
      enqueue(n);
      ++sent;
    }
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (TestManager::producersWaitingAtBound() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  ASSERT_EQ(TestManager::producersWaitingAtBound(), 1);
  // Held back at the bound (each further one would take the producer's whole patience).
  EXPECT_GE(sent.load(), static_cast<int>(ZorApiManager::kQueueBound));
  EXPECT_LT(sent.load(), kTotal);

  while (sent.load() < kTotal && std::chrono::steady_clock::now() < limit) manager->mainLoopPass();
  producer.join();
  while (recorder.hotLinks.size() < static_cast<size_t>(kTotal) && std::chrono::steady_clock::now() < limit)
    manager->mainLoopPass();
  ASSERT_EQ(recorder.hotLinks.size(), static_cast<size_t>(kTotal));
  for (int n = 0; n < kTotal; ++n) ASSERT_EQ(recorder.hotLinks[n].value, n) << "hot link " << n;

  // The main loop stalls: the producer's two updates beyond the bound still get in, and in order.
  std::thread stalled([&] {
    for (int n = 0; n < static_cast<int>(ZorApiManager::kQueueBound) + 2; ++n) enqueue(kTotal + n);
  });
  stalled.join();
  manager->mainLoopPass();
  manager->mainLoopPass();
  ASSERT_EQ(recorder.hotLinks.size(), static_cast<size_t>(kTotal) + ZorApiManager::kQueueBound + 2);
  for (size_t i = kTotal; i < recorder.hotLinks.size(); ++i)
    ASSERT_EQ(recorder.hotLinks[i].value, static_cast<int>(i)) << "hot link " << i;
}

// A list of several values is one timed set: one hot link, every value with the list's time.
TEST_F(ZorApiManagerTest, oneListIsOneTimedSetOfAllItsValues) {
  Recorder first, second;
  connect("seq.value", first);
  connect("seq.other", second);
  manager->mainLoopPass();

  auto* list = new DpIdValueList;
  list->appendItem(id("seq.value"), IntegerVar(-5));
  list->appendItem(id("seq.other:_original.._value"), new IntegerVar(2147483647));
  ZorApiManager::sendListOfUpdatesToPVSS(list, new TimeVar(1'700'000'000, 250));
  manager->mainLoopPass();

  ASSERT_EQ(first.hotLinks.size(), 1u);
  ASSERT_EQ(second.hotLinks.size(), 1u);
  EXPECT_EQ(first.hotLinks[0].value, -5);
  EXPECT_EQ(second.hotLinks[0].value, 2147483647);
  EXPECT_EQ(first.hotLinks[0].stimeMs, 1'700'000'000'250LL);
  EXPECT_EQ(second.hotLinks[0].stimeMs, 1'700'000'000'250LL);
}

// An update of a shelf goes back there after its set; one of a closed shelf (its producer is gone) is
// deleted, and so is one over the budget of all shelves.
TEST_F(ZorApiManagerTest, updatesOfAShelfGoBackThereAfterTheirSet) {
  Recorder recorder;
  connect("seq.value", recorder);
  manager->mainLoopPass();
  const DpIdentifier value = id("seq.value:_original.._value");
  auto queue = [&](std::unique_ptr<CpvssUpdate> update, int n) {
    update->listToWrite().clear();
    update->listToWrite().appendItem(value, new IntegerVar(n));
    update->timeToWrite() = TimeVar(1'700'000'000, n);
    ZorApiManager::sendListOfUpdatesToPVSS(std::move(update));
  };

  auto shelf = std::make_shared<UpdateShelf>();
  const long itemsBefore = UpdateShelf::spareItemsInAllShelves();
  std::vector<const CpvssUpdate*> sent;
  for (int n = 1; n <= 3; ++n) {
    auto update = std::make_unique<CpvssUpdate>(shelf);
    sent.push_back(update.get());
    queue(std::move(update), n);
  }
  // a list of its own between them, deleted as before
  auto* plain = new CountedList;
  plain->appendItem(value, IntegerVar(4));
  ZorApiManager::sendListOfUpdatesToPVSS(plain, new TimeVar(1'700'000'000, 4));
  manager->mainLoopPass();
  ASSERT_EQ(recorder.hotLinks.size(), 4u);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(recorder.hotLinks[n - 1].value, n);
  EXPECT_EQ(listsFreed, 1);
  EXPECT_EQ(shelf->sparesNow(), 3u);
  EXPECT_EQ(UpdateShelf::spareItemsInAllShelves(), itemsBefore + 3);

  std::vector<UpdateShelf::Update> spares;
  shelf->takeAll(spares);
  ASSERT_EQ(spares.size(), 3u);
  EXPECT_EQ(spares.back().get(), sent.back());  // the last one sent, still warm in the cache, is next
  EXPECT_EQ(spares.back()->getTime().getMilliSeconds(), 3);
  EXPECT_EQ(UpdateShelf::spareItemsInAllShelves(), itemsBefore);
  // taken after updates already held: appended
  std::vector<UpdateShelf::Update> single;
  single.push_back(std::move(spares.front()));
  spares.erase(spares.begin());
  shelf->putBack(single);
  EXPECT_EQ(UpdateShelf::spareItemsInAllShelves(), itemsBefore + 1);
  shelf->takeAll(spares);
  ASSERT_EQ(spares.size(), 3u);
  EXPECT_EQ(spares.back().get(), sent.front());
  EXPECT_EQ(UpdateShelf::spareItemsInAllShelves(), itemsBefore);
  spares.erase(spares.begin(), spares.end() - 1);

  // the producer closes its shelf and lets go of it while one of its updates is queued
  queue(std::move(spares.back()), 5);
  spares.clear();
  shelf->close();
  const std::weak_ptr<UpdateShelf> gone = shelf;
  shelf.reset();
  EXPECT_FALSE(gone.expired());
  manager->mainLoopPass();
  ASSERT_EQ(recorder.hotLinks.size(), 5u);
  EXPECT_EQ(recorder.hotLinks[4].value, 5);
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(UpdateShelf::spareItemsInAllShelves(), itemsBefore);

  // over the budget
  auto big = std::make_shared<UpdateShelf>();
  auto huge = std::make_unique<CpvssUpdate>(big);
  for (long i = 0; i <= UpdateShelf::kSpareItemBudget; ++i) huge->listToWrite().appendItem(value, new IntegerVar(6));
  ZorApiManager::sendListOfUpdatesToPVSS(std::move(huge));
  manager->mainLoopPass();
  EXPECT_EQ(recorder.hotLinks.back().value, 6);
  EXPECT_EQ(big->sparesNow(), 0u);
  EXPECT_EQ(UpdateShelf::spareItemsInAllShelves(), itemsBefore);
}

// Interrupt and terminate end the process with 0; any other signal gets the platform's handling,
// which ignores a hang-up.
TEST_F(ZorApiManagerTest, signalHandlerEndsWithZeroOnInterruptAndTerminate) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(manager->signalHandler(SIGINT), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(manager->signalHandler(SIGTERM), testing::ExitedWithCode(0), "");
  manager->signalHandler(SIGHUP);
  manager->mainLoopPass();
}

TEST(CpvssUpdate, ownsItsListAndTime) {
  listsFreed = 0;
  timesFreed = 0;
  {
    CpvssUpdate update(new CountedList, new CountedTime(5, 1500));
    EXPECT_EQ(update.getTime().getSeconds(), 6);
    EXPECT_EQ(update.getList().getNumberOfItems(), 0);
  }
  EXPECT_EQ(listsFreed, 1);
  EXPECT_EQ(timesFreed, 1);
}

using CpvssUpdateDeathTest = testing::Test;

TEST_F(CpvssUpdateDeathTest, nullListOrTimeEndsTheProcessWithTheAssertion) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(ZorApiManager::sendListOfUpdatesToPVSS(nullptr, new TimeVar),
               "ZorApiManager:30: CpvssUpdate::CpvssUpdate\\(const DpIdValueList\\*, const TimeVar\\*\\): "
               "Assertion `theList' failed");
  EXPECT_DEATH(ZorApiManager::sendListOfUpdatesToPVSS(new DpIdValueList, nullptr),
               "ZorApiManager:31: .*Assertion `theTime' failed");
}

}  // namespace
