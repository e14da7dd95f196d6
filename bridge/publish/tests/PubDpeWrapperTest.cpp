// The publication DPE wrapper and mapping: the online attributes, the invalid bit, and the order of
// the lines when a mapping goes.
#include "publish/pubDpeWrapper.h"

#include <gtest/gtest.h>

#include <memory>

#include "publish/dpeMapping.h"
#include "publish/tests/PublishTestSupport.h"
#include "typemap/PVSS_ZOR_TypeMap.h"

namespace {

using PubDpeWrapperTest = PublishFixture;

// Before revalidateDPE the wrapper is invalid and refuses its identifiers with CdepException.
// Afterwards the value, invalid bit and source time all resolve to the DPE's _online config, with
// the element's type. Revalidating again leaves them unchanged.
TEST_F(PubDpeWrapperTest, ResolvesValueInvalidBitAndSourceTimeOfTheOnlineConfig) {
  CpubDpeWrapper wrapper("pump1.speed");
  EXPECT_FALSE(wrapper.isValid());
  EXPECT_THROW(wrapper.getZORTimeStampID(), CdepException);
  ASSERT_TRUE(wrapper.revalidateDPE());
  EXPECT_EQ(wrapper.getZORValueID(), idOf("pump1.speed:_online.._value"));
  EXPECT_EQ(wrapper.getZORinvalidBit(), idOf("pump1.speed:_online.._invalid"));
  EXPECT_EQ(wrapper.getZORTimeStampID(), idOf("pump1.speed:_online.._stime"));
  EXPECT_EQ(wrapper.getTypeOfValueID(), DPELEMENT_FLOAT);
  ASSERT_TRUE(wrapper.revalidateDPE());  // again, the same
  EXPECT_EQ(wrapper.getZORTimeStampID(), idOf("pump1.speed:_online.._stime"));
}

TEST_F(PubDpeWrapperTest, AnUnknownDpeIsNotValidAndHandsOutNoIdentifier) {
  // An unknown DP, an unknown element and a DP name with no element all fail to revalidate and
  // hand out no identifier.
  for (const char* name : {"nosuch.speed", "pump1.nosuch", "pump1"}) {
    CpubDpeWrapper wrapper(name);
    EXPECT_FALSE(wrapper.revalidateDPE()) << name;
    EXPECT_THROW(wrapper.getZORTimeStampID(), CdepException) << name;
    EXPECT_THROW(wrapper.getZORValueID(), CdepException) << name;
  }
}

// A null value leaves the flag unchanged. An IntegerVar 1 also sets it, so the flag follows the
// value's truth and not only a BitVar.
TEST_F(PubDpeWrapperTest, TheInvalidFlagFollowsTheTruthOfTheDeliveredBit) {
  CpubDpeWrapper wrapper("pump1.speed");
  EXPECT_FALSE(wrapper.isInvalidAttributeSet());
  const std::pair<std::shared_ptr<Variable>, bool> steps[] = {
      {std::make_shared<BitVar>(false), false}, {std::make_shared<BitVar>(true), true},
      {nullptr, true},  // no value: unchanged
      {std::make_shared<BitVar>(false), false}, {std::make_shared<IntegerVar>(1), true},
  };
  for (const auto& [value, expected] : steps) {
    wrapper.storeInvalidAttribute(value.get());
    EXPECT_EQ(wrapper.isInvalidAttributeSet(), expected);
  }
}

// The mapping takes a wrapper allocated with new and deletes it when it goes. The report shows the
// mapping's line first and the wrapper's after it.
TEST_F(PubDpeWrapperTest, AMappingWritesItsTagOrTheUntaggedValueAndGoesBeforeItsWrapper) {
  auto* wrapper = new CpubDpeWrapper("pump2.state");
  ASSERT_TRUE(wrapper->revalidateDPE());
  auto mapping = std::make_unique<CdpeMapping>(wrapper, "state");
  EXPECT_EQ(mapping->getMappedDpe(), wrapper);
  EXPECT_STREQ(mapping->getTagName(), "state");
  ZorData data;
  IntegerVar seven(7);
  mapping->writeValueToZorData(data, &seven);
  EXPECT_EQ(data.readInt("state"), 7);
  // A null value throws BadTypeConversionException and adds no field, so the count stays at 1.
  EXPECT_THROW(mapping->writeValueToZorData(data, nullptr), BadTypeConversionException);
  EXPECT_EQ(data.getFieldCount(), 1);

  reports.clear();
  mapping.reset();
  EXPECT_EQ(reports.take(),
            "Destroying publisher mapping between DPE pump2.state tag state\n"
            "Destroyed DPEWrapper for DPE pump2.state\n");

  auto* untaggedDpe = new CpubDpeWrapper("pump1.speed");
  ASSERT_TRUE(untaggedDpe->revalidateDPE());
  // With noTag the value is written under an empty field name and read back by passing nullptr as
  // the name.
  CdpeMapping untagged(untaggedDpe, CdpeMappingTuple::noTag);
  ZorData single;
  FloatVar speed(1.25);
  untagged.writeValueToZorData(single, &speed);
  int count = 0;
  const char* const* names = single.getFieldNames(count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(names[0], "");
  EXPECT_FLOAT_EQ(single.readFloat(nullptr), 1.25f);
}

// The DPE's type cannot be published, so the mapping constructor throws. The wrapper stays with
// the unique_ptr that owns it and is neither deleted nor invalidated.
TEST_F(PubDpeWrapperTest, AMappingOfATypeThatCannotBePublishedThrowsAndLeavesTheWrapperToItsOwner) {
  auto wrapper = std::make_unique<CpubDpeWrapper>("pump1.stamp");
  ASSERT_TRUE(wrapper->revalidateDPE());
  EXPECT_THROW(CdpeMapping(wrapper.get(), "t"), BadTypeConversionException);
  EXPECT_TRUE(wrapper->isValid());  // still ours, untouched
}

}  // namespace
