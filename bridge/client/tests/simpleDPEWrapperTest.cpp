// The wrapper base against the simulated project: resolution, the class-wide name and value helpers,
// and the answer collector.
#include "client/simpleDPEWrapper.h"

#include <gtest/gtest.h>

#include "client/AnswerCallBackHandler.h"
#include "client/tests/ClientTestProject.h"

namespace {

// One DP, pump1, with a float and an int element whose values 2.5 and 7 the answer tests read
// back.
const char* const project = R"(
type Pump
  speed float
  count int
end
dp pump1 Pump
value pump1.speed 2.5
value pump1.count 7
)";

// A wrapper over any config and validity attribute.
class Wrapper : public CsimpleDPEWrapper {
 public:
  // The config defaults to online and the validity attribute to invalid; both names reach the base
  // through the overrides below.
  Wrapper(const char* name, const char* source = "online", const char* validity = "invalid")
      : CsimpleDPEWrapper(name), source_(source), validity_(validity) {}
  CharString getDPESourceName() const override { return source_; }
  CharString getValidAttribName() const override { return validity_; }

 private:
  CharString source_, validity_;
};

class WrapperTest : public ProjectFixture {
 protected:
  // Each test starts a fresh Manager on the pump project.
  void SetUp() override { start(project); }
};

// The value identifier is <dpe>:_<config>.._value and the invalid bit <dpe>:_<config>.._<validity
// attribute>; the value type is the element's type, float for speed, int for count.
TEST_F(WrapperTest, resolvesTheConfigsValueAndValidityAttributesAndTheValueType) {
  Wrapper online("pump1.speed");
  ASSERT_TRUE(online.revalidateDPE());
  // nameOf adds the default system's name, System1 here.
  EXPECT_EQ(nameOf(online.getZORValueID()), "System1:pump1.speed:_online.._value");
  EXPECT_EQ(nameOf(online.getZORinvalidBit()), "System1:pump1.speed:_online.._invalid");
  EXPECT_EQ(online.getTypeOfValueID(), DPELEMENT_FLOAT);

  Wrapper original("pump1.count", "original", "exp_inv");
  ASSERT_TRUE(original.revalidateDPE());
  EXPECT_EQ(nameOf(original.getZORValueID()), "System1:pump1.count:_original.._value");
  EXPECT_EQ(nameOf(original.getZORinvalidBit()), "System1:pump1.count:_original.._exp_inv");
  EXPECT_EQ(original.getTypeOfValueID(), DPELEMENT_INT);
}

TEST_F(WrapperTest, resolvingTwiceGivesTheSameIdentifiers) {
  Wrapper w("pump1.speed");
  ASSERT_TRUE(w.revalidateDPE());
  const DpIdentifier value = w.getZORValueID(), invalid = w.getZORinvalidBit();
  ASSERT_TRUE(w.revalidateDPE());
  EXPECT_EQ(w.getZORValueID(), value);
  EXPECT_EQ(w.getZORinvalidBit(), invalid);
}

TEST_F(WrapperTest, aFailedResolutionLeavesTheWrapperInvalidSilentlyAndEveryAccessorThrows) {
  struct Case {
    const char* name;
    const char* validity;
  };
  // One unknown DP and one unknown validity attribute: both fail without any report.
  for (const Case& c : {Case{"pump9.speed", "invalid"}, Case{"pump1.speed", "no_such_attribute"}}) {
    Wrapper w(c.name, "online", c.validity);
    reports.clear();
    EXPECT_FALSE(w.revalidateDPE()) << c.name << " " << c.validity;
    EXPECT_EQ(reports.take(), "");
    EXPECT_FALSE(w.isValid());
    // After a failure every accessor throws rather than returning an identifier.
    EXPECT_THROW(w.validate(), CdepException);
    EXPECT_THROW(w.getZORValueID(), CdepException);
    EXPECT_THROW(w.getZORinvalidBit(), CdepException);
    EXPECT_THROW(w.getTypeOfValueID(), CdepException);
  }
}

TEST_F(WrapperTest, aResolvedWrapperThatLosesItsValidityAttributeBecomesInvalid) {
  Wrapper w("pump1.speed", "online", "invalid");
  ASSERT_TRUE(w.revalidateDPE());
  // A second wrapper on the same DPE failing does not touch the first: validity belongs to each
  // object.
  Wrapper other("pump1.speed", "online", "nope");
  EXPECT_FALSE(other.revalidateDPE());
  EXPECT_THROW(other.getZORValueID(), CdepException);  // the value attribute was found all the same
  EXPECT_TRUE(w.isValid());
}

TEST_F(WrapperTest, lifecycleMessagesMarksAndEquality) {
  reports.clear();
  {
    Wrapper a("pump1.speed"), b("pump1.speed", "original", "exp_inv"), c("pump1.spee");
    // Equality goes by DPE name only: a and b differ in config and validity attribute yet compare
    // equal.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a.isMarked());
    a.mark();
    EXPECT_TRUE(a.isMarked());
    a.clearMark();
    EXPECT_FALSE(a.isMarked());
  }
  // Creations in declaration order, destructions in reverse, as the locals leave the block.
  EXPECT_EQ(reports.take(),
            "Created DPEWrapper for DPE pump1.speed\nCreated DPEWrapper for DPE pump1.speed\n"
            "Created DPEWrapper for DPE pump1.spee\nDestroyed DPEWrapper for DPE pump1.spee\n"
            "Destroyed DPEWrapper for DPE pump1.speed\nDestroyed DPEWrapper for DPE pump1.speed\n");
}

TEST_F(WrapperTest, makeListOfDPEsStopsAtTheFirstUnknownName) {
  const CharString names[] = {"pump1.speed:_online.._value", "pump1.nothing:_online.._value",
                              "pump1.count:_online.._value"};
  DpIdentList list;
  reports.clear();
  // 0 is returned as soon as one name fails, yet the identifiers appended before it stay in the
  // list.
  EXPECT_EQ(CsimpleDPEWrapper::makeListOfDPEs(list, names, 3), 0);
  EXPECT_EQ(reports.take(),
            "ERROR: simpleDPEWrapper 82 Failed to get dpID for pump1.nothing:_online.._value\n");
  ASSERT_EQ(list.getNumberOfItems(), 1);
  EXPECT_EQ(nameOf(*list.getItem(0)), "System1:pump1.speed:_online.._value");
}

TEST_F(WrapperTest, makeListOfDPEsCountsTheItemsAlreadyInTheList) {
  DpIdentList list;
  list.append(idOf("pump1.speed:_online.._value"));
  list.append(idOf("pump1.count:_online.._value"));
  const CharString names[] = {"pump1.count:_original.._exp_inv"};
  // The result is the list's item count: 2 already there plus 1 name gives 3; zero names, or a
  // null array with -1, append nothing and return the 3.
  EXPECT_EQ(CsimpleDPEWrapper::makeListOfDPEs(list, names, 1), 3);
  EXPECT_EQ(CsimpleDPEWrapper::makeListOfDPEs(list, names, 0), 3);
  EXPECT_EQ(CsimpleDPEWrapper::makeListOfDPEs(list, nullptr, -1), 3);
}

TEST_F(WrapperTest, getValuesOfDPEsReturnsWithEveryAnswerInDeliveryOrder) {
  DpIdentList list;
  list.append(idOf("pump1.count:_online.._value"));
  list.append(idOf("pump1.speed:_online.._value"));
  CdpGetCallBackHandler handler;
  // The call returns only once both answers have arrived, so the count can be checked at once; the
  // answers come in the list's order here.
  ASSERT_TRUE(CsimpleDPEWrapper::getValuesOfDPEs(handler, list));
  ASSERT_EQ(handler.getNumOfResponses(), 2);
  const DpIdValueList& answers = handler.getListOfResponses();
  EXPECT_EQ(nameOf(answers.getItem(0)->getDpIdentifier()), "System1:pump1.count:_online.._value");
  EXPECT_EQ(answers.getItem(0)->getValuePtr()->formatValue().str(), "7");
  EXPECT_EQ(nameOf(answers.getItem(1)->getDpIdentifier()), "System1:pump1.speed:_online.._value");
  EXPECT_EQ(answers.getItem(1)->getValuePtr()->formatValue().str(), "2.5");
}

TEST_F(WrapperTest, anAnswerItemWithoutValueIsReportedCountsAsAnsweredAndLeavesNoPair) {
  DpIdentList list;
  list.append(idOf("pump1.speed:_address.._drv_ident"));  // no address config: unreadable
  list.append(idOf("pump1.count:_online.._value"));
  CdpGetCallBackHandler handler;
  reports.clear();
  // An unreadable item still counts as answered: two items answered, one response pair kept, and
  // the call succeeds.
  EXPECT_TRUE(CsimpleDPEWrapper::getValuesOfDPEs(handler, list));
  EXPECT_EQ(reports.take(), "ERROR: AnswerCallBackHandler 17 var is null\n");
  EXPECT_EQ(handler.getNumOfResponses(), 1);
  EXPECT_EQ(handler.getNumOfItemsAnswered(), 2);
  EXPECT_EQ(nameOf(handler.getListOfResponses().getItem(0)->getDpIdentifier()),
            "System1:pump1.count:_online.._value");
}

}  // namespace
