/*
 * Checks what Manager::dpSetTimed does to the simulated project. A write to the original config
 * also shows in the online config with source time and status bits, and values of other kinds are
 * converted when they fit or refused with a message on stderr. A refused item leaves the rest of
 * the list written, writing the texts of an address config creates the config, and an answer
 * object is called back only on a later dispatch. current reads straight from the project, and
 * StderrCapture collects what refused writes print.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TestProject.h"
#include "testsupport/StderrCapture.h"

using WriteTest = ManagerFixture;

namespace {

std::string current(const char* name) {
  auto v = pvsssim::SimulatedProject::instance().read(idOf(name));
  return v ? v->formatValue().str() : "-";
}

}  // namespace

TEST_F(WriteTest, theOnlinePictureFollowsTheOriginalOne) {
  DpIdValueList list;
  list.appendItem(idOf("pump1.speed:_original.._value"), new FloatVar(3.5));
  list.appendItem(idOf("pump1.speed:_original.._exp_inv"), new BitVar(true));
  list.appendItem(idOf("pump1.speed:_original.._userbit1"), new BitVar(true));
  list.appendItem(idOf("pump1.speed:_original.._userbit2"), new BitVar(false));
  list.appendItem(idOf("pump1.speed:_original.._userbit8"), new BitVar(true));
  // 1250 ms carries into one more second, so the source time ends in .250.
  ASSERT_TRUE(Manager::dpSetTimed(TimeVar(1800000000, 1250), list, Manager::eventId, nullptr, PVSS_TRUE));

  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"pump1.speed:_online.._value", "3.5"},
      {"pump1.speed:_original.._value", "3.5"},
      {"pump1.speed:_online.._stime", "2027-01-15T08:00:01.250Z"},
      {"pump1.speed:_original.._stime", "2027-01-15T08:00:01.250Z"},
      {"pump1.speed:_online.._invalid", "true"},
      {"pump1.speed:_original.._invalid", "true"},
      {"pump1.speed:_online.._userbit1", "true"},
      {"pump1.speed:_online.._userbit2", "false"},
      {"pump1.speed:_online.._userbit8", "true"},
      {"pump1.speed", "3.5"},
      {"pump2.speed:_online.._value", "0"},  // other elements untouched
  };
  for (const Case& c : cases) EXPECT_EQ(current(c.name), c.value) << c.name;

  // Clearing the invalid bit alone also stamps the source time.
  DpIdValueList clear;
  clear.appendItem(idOf("pump1.speed:_original.._exp_inv"), BitVar(false));
  // The result is not checked; only the stored state is.
  Manager::dpSetTimed(TimeVar(1800000001, 0), clear, Manager::eventId, nullptr, PVSS_TRUE);
  EXPECT_EQ(current("pump1.speed:_online.._invalid"), "false");
  EXPECT_EQ(current("pump1.speed:_online.._stime"), "2027-01-15T08:00:01.000Z");
  EXPECT_EQ(current("pump1.speed:_online.._value"), "3.5");
}

TEST_F(WriteTest, valuesOfOtherKindsAreConvertedOrRefused) {
  struct Case {
    const char* name;
    std::shared_ptr<Variable> value;
    bool accepted;
    const char* stored;
  } cases[] = {
      {"pump1.speed", std::make_shared<IntegerVar>(4), true, "4"},
      {"pump1.state.code", std::make_shared<FloatVar>(2.9), true, "2"},
      {"pump1.state.code", std::make_shared<Bit32Var>(0xFFFFFFFFu), true, "-1"},
      {"pump1.running", std::make_shared<IntegerVar>(5), true, "true"},
      {"pump1.state.text", std::make_shared<TextVar>("t\x1Ax"), true, "\"t\\x1Ax\""},
      {"pump1.state.code", std::make_shared<TextVar>("5"), false, "-1"},  // keeps what it had
      {"pump1.state.text", std::make_shared<IntegerVar>(5), false, "\"t\\x1Ax\""},
      {"pump1.tags", std::make_shared<TextVar>("x"), false, "[\"a\", \"b\"]"},
      {"pump1.speed:_online.._value", std::make_shared<FloatVar>(1), false, "4"},
      {"pump1.speed:_original.._stime", std::make_shared<TimeVar>(1, 0), false, "-"},
      {"pump1.speed:_original.._invalid", std::make_shared<BitVar>(true), false, "false"},
      {"pump1.state", std::make_shared<IntegerVar>(1), false, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DpIdValueList list;
    // The value is appended by reference, so the list holds a copy and the shared_ptr keeps its
    // own.
    list.appendItem(idOf(c.name), *c.value);
    testsupport::StderrCapture capture;
    bool ok = Manager::dpSetTimed(TimeVar(), list, Manager::eventId, nullptr, PVSS_TRUE);
    std::string err = capture.text();
    EXPECT_EQ(ok, c.accepted);
    // A refusal must print something and an accepted write must print nothing.
    EXPECT_EQ(err.empty(), c.accepted) << err;
    // "-" means the stored value is not compared for that case.
    if (std::string(c.stored) != "-") {
      EXPECT_EQ(current(c.name), c.stored);
    }
  }

  DpIdValueList dyn;
  DynVar ints(INTEGER_VAR);
  ints.append(IntegerVar(1));
  ints.append(IntegerVar(2));
  dyn.appendItem(idOf("pump1.tags"), ints);
  // A dyn of ints is not converted element by element into texts, while a dyn of texts replaces
  // the whole list.
  EXPECT_FALSE(Manager::dpSetTimed(TimeVar(), dyn, Manager::eventId, nullptr, PVSS_TRUE));  // ints are no texts
  DpIdValueList texts;
  DynVar list(TEXT_VAR);
  list.append(TextVar("only"));
  texts.appendItem(idOf("pump1.tags"), list);
  EXPECT_TRUE(Manager::dpSetTimed(TimeVar(), texts, Manager::eventId, nullptr, PVSS_TRUE));
  EXPECT_EQ(current("pump1.tags"), "[\"only\"]");
}

// Numbers that do not fit the element are refused, never stored wrapped; the other items are written.
TEST_F(WriteTest, numbersOutOfTheElementsRangeAreRefused) {
  std::string error;
  // The base text is included so pump1 and pump2, used as neighbour items below, still exist.
  ASSERT_TRUE(pvsssim::SimulatedProject::instance().loadText(std::string(testProjectText) + R"(
type Kinds
  i int
  u uint
  c char
  b32 bit32
  f float
  ints dyn_int
end
dp k Kinds
value k.i 7
value k.u 7
value k.c 7
value k.b32 7
value k.ints [7]
)", "kinds.dpl", error)) << error;
  // It builds a dyn of floats, so each element must be converted to fit a dyn_int element.
  auto ints = [](std::initializer_list<double> values) {
    auto d = std::make_shared<DynVar>(FLOAT_VAR);
    for (double v : values) d->append(FloatVar(v));
    return d;
  };
  struct Case {
    const char* name;
    std::shared_ptr<Variable> value;
    const char* stored;  // null: refused, the element keeps what it had
  } cases[] = {
      {"k.i", std::make_shared<FloatVar>(1e10), nullptr},
      {"k.i", std::make_shared<FloatVar>(-2147483649.0), nullptr},
      {"k.i", std::make_shared<FloatVar>(std::nan("")), nullptr},
      {"k.i", std::make_shared<UIntegerVar>(2147483648u), nullptr},
      {"k.i", std::make_shared<FloatVar>(-2147483648.9), "-2147483648"},
      {"k.i", std::make_shared<UIntegerVar>(2147483647u), "2147483647"},
      {"k.u", std::make_shared<IntegerVar>(-1), nullptr},
      {"k.u", std::make_shared<FloatVar>(4294967296.0), nullptr},
      {"k.u", std::make_shared<FloatVar>(-0.5), "0"},
      {"k.u", std::make_shared<FloatVar>(4294967295.0), "4294967295"},
      {"k.c", std::make_shared<IntegerVar>(300), nullptr},
      {"k.c", std::make_shared<IntegerVar>(-1), nullptr},
      {"k.c", std::make_shared<IntegerVar>(255), "\"\xFF\""},
      {"k.b32", std::make_shared<FloatVar>(1e10), nullptr},
      {"k.b32", std::make_shared<IntegerVar>(-1), "0xFFFFFFFF"},
      {"k.ints", ints({1, 3e9}), nullptr},
      {"k.ints", ints({1, 2}), "[1, 2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value->formatValue().str());
    // Reset, then the value between two items that fit.
    DpIdValueList reset;
    DynVar seven(INTEGER_VAR);
    seven.append(IntegerVar(7));
    // Resetting to 7 each time gives a known value to compare a refusal with; k.ints needs a dyn
    // holding 7.
    if (std::string(c.name) == "k.ints")
      reset.appendItem(idOf(c.name), seven);
    else
      reset.appendItem(idOf(c.name), IntegerVar(7));
    ASSERT_TRUE(Manager::dpSetTimed(TimeVar(), reset, Manager::eventId, nullptr, PVSS_TRUE));
    DpIdValueList list;
    list.appendItem(idOf("pump1.speed"), FloatVar(1));
    list.appendItem(idOf(c.name), *c.value);
    list.appendItem(idOf("pump2.speed"), FloatVar(2));
    bool refused = c.stored == nullptr;
    std::string before = current(c.name);
    testsupport::StderrCapture capture;
    // The refused item sits between two that fit; the call returns false, yet both neighbours are
    // written.
    EXPECT_EQ(Manager::dpSetTimed(TimeVar(), list, Manager::eventId, nullptr, PVSS_TRUE), refused ? PVSS_FALSE : PVSS_TRUE);
    std::string err = capture.text();
    if (refused) {
      EXPECT_NE(err.find("is out of range for an element of type"), std::string::npos) << err;
    }
    EXPECT_EQ(current(c.name), refused ? before : std::string(c.stored));
    EXPECT_EQ(current("pump1.speed"), "1");
    EXPECT_EQ(current("pump2.speed"), "2");
    // Zeroing the neighbours makes the next case's "1" and "2" checks show a fresh write.
    DpIdValueList zero;
    zero.appendItem(idOf("pump1.speed"), FloatVar(0));
    zero.appendItem(idOf("pump2.speed"), FloatVar(0));
    Manager::dpSetTimed(TimeVar(), zero, Manager::eventId, nullptr, PVSS_TRUE);
  }
  DpIdValueList type;
  // _type is range-checked as well; its message writes 1e10 as 1e+10, and _type stays 0.
  type.appendItem(idOf("k.i:_address.._type"), FloatVar(1e10));
  testsupport::StderrCapture capture;
  EXPECT_FALSE(Manager::dpSetTimed(TimeVar(), type, Manager::eventId, nullptr, PVSS_TRUE));
  EXPECT_NE(capture.text().find("1e+10 is out of range for _type"), std::string::npos);
  EXPECT_EQ(current("k.i:_address.._type"), "0");
}

TEST_F(WriteTest, aRefusedItemDoesNotStopTheOthers) {
  DpIdValueList list;
  list.appendItem(idOf("pump1.state.code"), new IntegerVar(1));
  // This identifier is not in the project, and the null value below is a second refusal; each
  // prints its own message.
  list.appendItem(DpIdentifier(1, 99, 0, 1, 0, 1), new IntegerVar(1));
  list.appendItem(idOf("pump1.state.code:_original.._exp_inv"), static_cast<Variable*>(nullptr));
  list.appendItem(idOf("pump2.state.code"), new IntegerVar(2));
  testsupport::StderrCapture capture;
  EXPECT_FALSE(Manager::dpSetTimed(TimeVar(), list, Manager::eventId, nullptr, PVSS_TRUE));
  std::string err = capture.text();
  EXPECT_NE(err.find("unknown identifier"), std::string::npos) << err;
  EXPECT_NE(err.find("no value"), std::string::npos) << err;
  // Items before and after the refused ones are still written.
  EXPECT_EQ(current("pump1.state.code"), "1");
  EXPECT_EQ(current("pump2.state.code"), "2");
}

TEST_F(WriteTest, addressConfigsAreWrittenAndAppearWithTheirType) {
  EXPECT_EQ(current("pump2.state.code:_address.._type"), "0");
  EXPECT_EQ(current("pump2.state.code:_address.._drv_ident"), "-");
  DpIdValueList list;
  list.appendItem(idOf("pump2.state.code:_address.._drv_ident"), new TextVar("ZOR"));
  list.appendItem(idOf("pump2.state.code:_address.._reference"), new TextVar("P\x1At"));
  EXPECT_TRUE(Manager::dpSetTimed(TimeVar(), list, Manager::eventId, nullptr, PVSS_TRUE));
  // Writing only the texts creates the config, so _type reads 16 without having been written.
  EXPECT_EQ(current("pump2.state.code:_address.._type"), "16");
  EXPECT_EQ(current("pump2.state.code:_address.._drv_ident"), "\"ZOR\"");
  EXPECT_EQ(current("pump2.state.code:_address.._reference"), "\"P\\x1At\"");

  DpIdValueList remove;
  remove.appendItem(idOf("pump2.state.code:_address.._type"), new IntegerVar(0));
  EXPECT_TRUE(Manager::dpSetTimed(TimeVar(), remove, Manager::eventId, nullptr, PVSS_TRUE));
  // Writing _type 0 removes the config, so its reference has no value.
  EXPECT_EQ(current("pump2.state.code:_address.._reference"), "-");
}

TEST_F(WriteTest, anAnswerObjectGivenToASetIsCalledBackLater) {
  struct SetHandler : WaitForAnswer {
    int calls = 0;
    int items = 0;
    void callBack(DpMsgAnswer& a) override {
      ++calls;
      items = a.getFirstGroup()->getNumberOfItems();
    }
  } handler;
  DpIdValueList list;
  list.appendItem(idOf("pump1.speed"), new FloatVar(1));
  // The callback does not run inside dpSetTimed; it runs on the next dispatch and gets one group
  // holding the one item written.
  Manager::dpSetTimed(TimeVar(), list, Manager::eventId, &handler, PVSS_FALSE);
  EXPECT_EQ(handler.calls, 0);
  dispatchPending();
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.items, 1);
}
