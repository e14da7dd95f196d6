// The client wrapper: its attributes, its address config checks and their reports.
#include "client/CdpeWrapper.h"

#include <TextVar.h>
#include <gtest/gtest.h>

#include "client/tests/ClientSideFixture.h"

namespace {

using CdpeWrapperTest = ClientSideFixture;

// The wrapper resolves a.v against the fixture's project: the _original attributes for value,
// invalid bit and both user bits, the int element type, and the whole reference string as the Zor
// address. It has no mapping until a client manager gives it one.
TEST_F(CdpeWrapperTest, resolvesTheOriginalConfigTheUserBitsAndTheAddress) {
  CdpeWrapper w("a.v");
  ASSERT_TRUE(w.revalidateDPE());
  EXPECT_EQ(nameOf(w.getZORValueID()), "System1:a.v:_original.._value");
  EXPECT_EQ(nameOf(w.getZORinvalidBit()), "System1:a.v:_original.._exp_inv");
  EXPECT_EQ(nameOf(w.getZORusrBit1ID()), "System1:a.v:_original.._userbit1");
  EXPECT_EQ(nameOf(w.getZORusrBit2ID()), "System1:a.v:_original.._userbit2");
  EXPECT_EQ(w.getTypeOfValueID(), DPELEMENT_INT);
  EXPECT_EQ(w.getZorAddress(), CharString("Pub\x1A" "a"));
  EXPECT_EQ(w.getMapping(), nullptr);
}

// Every spelling of the DPE that PVSS resolves reaches the same attributes and address config, also
// one that PVSS names differently (with the system, or with the element's trailing dot).
TEST_F(CdpeWrapperTest, everySpellingPvssResolvesReachesTheSameAddress) {
  // Each spelling gets a fresh wrapper, and reports are cleared before its check, so a report from
  // one spelling cannot satisfy or fail the next spelling's expectation.
  for (const char* name : {"a.v", "System1:a.v", "a.v."}) {
    CdpeWrapper w(name);
    reports.clear();
    EXPECT_TRUE(w.revalidateDPE()) << name;
    EXPECT_EQ(reports.take(), "") << name;
    EXPECT_EQ(w.getZorAddress(), CharString("Pub\x1A" "a")) << name;
    EXPECT_EQ(nameOf(w.getZORusrBit1ID()), "System1:a.v:_original.._userbit1") << name;
  }
}

// A ZOR driver with a reference that exists but is empty passes with no report and an empty
// address. An absent reference attribute fails instead, as a later test shows.
TEST_F(CdpeWrapperTest, aPresentButEmptyReferenceIsAnEmptyAddress) {
  setAttribute("plain.v:_address.._drv_ident", TextVar("ZOR"));
  setAttribute("plain.v:_address.._reference", TextVar(""));
  CdpeWrapper w("plain.v");
  reports.clear();
  EXPECT_TRUE(w.revalidateDPE());
  EXPECT_EQ(reports.take(), "");
  EXPECT_EQ(w.getZorAddress(), CharString(""));
}

// An address config that is not the bridge's makes the wrapper invalid, with one report.
TEST_F(CdpeWrapperTest, addressConfigsThatAreNotTheBridgesAreReported) {
  struct Case {
    const char* driver;  // null: no address config at all
    const char* expected;
  };
  // Driver ids are compared exactly, so lower case, a trailing space, mixed case and the empty
  // string each fail with report 92.
  const Case cases[] = {
      {nullptr, "ERROR: CdpeWrapper 54 Address config does not exist for plain.v\n"},
      {"zor", "ERROR: CdpeWrapper 92 DPE plain.v has bad driver id zor\n"},
      {"ZOR ", "ERROR: CdpeWrapper 92 DPE plain.v has bad driver id ZOR \n"},
      {"Zor", "ERROR: CdpeWrapper 92 DPE plain.v has bad driver id Zor\n"},
      {"", "ERROR: CdpeWrapper 92 DPE plain.v has bad driver id \n"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Each case reloads the project so the previous case's address config is gone. The null case
    // therefore sees plain.v with no address config at all.
    ASSERT_TRUE(pvsssim::SimulatedProject::instance().loadText(clientProject, "client.dpl", error)) << error;
    if (c.driver) {
      setAttribute("plain.v:_address.._drv_ident", TextVar(c.driver));
      setAttribute("plain.v:_address.._reference", TextVar("Pub\x1A" "a"));
    }
    CdpeWrapper w("plain.v");
    reports.clear();
    EXPECT_FALSE(w.revalidateDPE()) << (c.driver ? c.driver : "none");
    EXPECT_EQ(reports.take(), c.expected);
    // After a failed revalidation the address and user-bit getters throw CdepException instead of
    // returning anything.
    EXPECT_THROW(w.getZorAddress(), CdepException);
    EXPECT_THROW(w.getZORusrBit1ID(), CdepException);
    EXPECT_THROW(w.getZORusrBit2ID(), CdepException);
  }
}

TEST_F(CdpeWrapperTest, aDriverWithoutReferenceIsAnEmptyReference) {
  setAttribute("plain.v:_address.._drv_ident", TextVar("ZOR"));
  CdpeWrapper w("plain.v");
  reports.clear();
  // With no reference attribute the read answer carries a null variable, so that report comes
  // first, followed by the empty-reference report.
  EXPECT_FALSE(w.revalidateDPE());
  EXPECT_EQ(reports.take(),
            "ERROR: AnswerCallBackHandler 17 var is null\nERROR: CdpeWrapper 104 DPE plain.v has empty reference\n");
}

TEST_F(CdpeWrapperTest, aReferenceWithoutDriverIsAMissingDriver) {
  setAttribute("plain.v:_address.._reference", TextVar("Pub"));
  CdpeWrapper w("plain.v");
  reports.clear();
  EXPECT_FALSE(w.revalidateDPE());
  // A driver id that was never set is reported under the word "missing".
  EXPECT_EQ(reports.take(),
            "ERROR: AnswerCallBackHandler 17 var is null\nERROR: CdpeWrapper 92 DPE plain.v has bad driver id missing\n");
}

TEST_F(CdpeWrapperTest, anUnknownDpeIsInvalidWithoutAddressReports) {
  CdpeWrapper w("nosuch.v");
  reports.clear();
  // A DPE the project does not know fails quietly, because no address-config check runs for it.
  EXPECT_FALSE(w.revalidateDPE());
  EXPECT_EQ(reports.take(), "");
}

TEST_F(CdpeWrapperTest, aWrapperWhoseAddressTurnsBadBecomesInvalidAndKeepsItsOldUserBits) {
  CdpeWrapper w("a.v");
  ASSERT_TRUE(w.revalidateDPE());
  // A wrong driver id makes the wrapper invalid. Restoring ZOR validates it again, and the
  // user-bit IDs resolve to the same attribute as before.
  setAttribute("a.v:_address.._drv_ident", TextVar("OPC"));
  reports.clear();
  EXPECT_FALSE(w.revalidateDPE());
  reports.clear();
  EXPECT_FALSE(w.isValid());
  setAttribute("a.v:_address.._drv_ident", TextVar("ZOR"));
  EXPECT_TRUE(w.revalidateDPE());
  EXPECT_EQ(nameOf(w.getZORusrBit2ID()), "System1:a.v:_original.._userbit2");
}

}  // namespace
