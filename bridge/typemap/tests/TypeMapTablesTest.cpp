// The quality table, the pair entries, and the two tables of allowed conversions.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "typemap/PVSS_ZOR_TypeMap.h"
#include "ZorFieldType.h"

namespace {

using Reason = BadTypeConversionException::Ereason;

// Runs `call` and returns the reason it threw with; fails the test when it throws nothing.
template <typename F>
int reasonOf(F call) {
  // The call's result is discarded; only its exception matters.
  try {
    call();
  } catch (const BadTypeConversionException& e) {
    return e.reason();
  }
  // -1 matches none of the reasons 0, 1 and 2, so an EXPECT_EQ on the result fails as well.
  ADD_FAILURE() << "no BadTypeConversionException";
  return -1;
}

TEST(BadTypeConversionException, CarriesItsReasonByValue) {
  // The reasons have fixed numbers, which the tests compare as plain ints.
  EXPECT_EQ(0, BadTypeConversionException::BADTYPE);
  EXPECT_EQ(1, BadTypeConversionException::UNSUPPORTEDTYPE);
  EXPECT_EQ(2, BadTypeConversionException::CANTOBTAINTYPE);
  for (Reason r : {BadTypeConversionException::BADTYPE, BadTypeConversionException::UNSUPPORTEDTYPE,
                   BadTypeConversionException::CANTOBTAINTYPE}) {
    try {
      throw BadTypeConversionException(r);
    } catch (const BadTypeConversionException& e) {
      // A copy keeps the reason both through reason() and through the why member.
      BadTypeConversionException copy = e;
      EXPECT_EQ(r, copy.reason());
      EXPECT_EQ(r, copy.why);
    }
  }
}

// Good maps to 3 (both bits), Uncertain to 1 (bit 1 only), and Bad and NoValue to 0.
TEST(TConvQuality, TableGivesTheTwoUserBits) {
  struct Row {
    int zorQuality;
    int result;
    bool userBit1;
    bool userBit2;
  };
  const Row rows[] = {{ZorQuality::Good, 3, true, true},
                     {ZorQuality::Uncertain, 1, true, false},
                     {ZorQuality::Bad, 0, false, false},
                     {ZorQuality::NoValue, 0, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.zorQuality);
    // The result is checked as a whole and also as its bit 1 (value 1) and bit 2 (value 2).
    const int bits = TConv::convertZORToPVSSQuality(row.zorQuality);
    EXPECT_EQ(row.result, bits);
    EXPECT_EQ(row.userBit1, (bits & 1) != 0);
    EXPECT_EQ(row.userBit2, (bits & 2) != 0);
  }
}

TEST(TConvQuality, QualityOutsideTheTableIsUnsupported) {
  // Values off the table, including both int extremes, throw UNSUPPORTEDTYPE rather than giving 0.
  for (int quality : {3, -2, 4, 100, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(quality);
    EXPECT_EQ(BadTypeConversionException::UNSUPPORTEDTYPE,
              reasonOf([&] { TConv::convertZORToPVSSQuality(quality); }));
  }
}

TEST(TConv, WillConvertOnlyWhenBothCodesMatch) {
  // Binds the int field type to the int element type with the shared int converter instance.
  const TConv entry(ZorFieldType::Int, DPELEMENT_INT, zorIntToPVSSConverter);
  EXPECT_TRUE(entry.willConvert(ZorFieldType::Int, DPELEMENT_INT));
  EXPECT_FALSE(entry.willConvert(ZorFieldType::Short, DPELEMENT_INT));
  EXPECT_FALSE(entry.willConvert(ZorFieldType::Int, DPELEMENT_FLOAT));
  // Argument order matters: the Zor code comes first, then the element type.
  EXPECT_FALSE(entry.willConvert(DPELEMENT_INT, ZorFieldType::Int));
  EXPECT_FALSE(entry.willConvert(ZorFieldType::IntArray, DPELEMENT_DYNINT));
  // getConverter hands back the bound instance itself, which is compared by address.
  EXPECT_EQ(&zorIntToPVSSConverter, &entry.getConverter());
  EXPECT_EQ(ZorFieldType::Int, entry.ZORtypeID);
  EXPECT_EQ(DPELEMENT_INT, entry.DPEtypeID);
}

struct ZorToDpeRow {
  int zorType;
  int dpeType;
  // Address of the converter instance this pair must use.
  const CzorToPVSSTypeConverter* converter;
};

// The pairs in list order, with the one instance each must be bound to.
const std::vector<ZorToDpeRow>& zorToDpeRows() {
  // Array codes are ten times their scalar code. Several field types share one element type:
  // short, int and long (3, 4, 5) all feed 21, float and double feed 22, and their arrays feed 5
  // and 6.
  static const std::vector<ZorToDpeRow> rows = {
      {1, 23, &zorBoolToPVSSConverter},       {2, 24, &zorByteToPVSSConverter},
      {3, 21, &zorShortToPVSSConverter},      {4, 21, &zorIntToPVSSConverter},
      {5, 21, &zorLongToPVSSConverter},       {6, 22, &zorFloatToPVSSConverter},
      {7, 22, &zorDoubleToPVSSConverter},     {8, 25, &zorStringToPVSSConverter},
      {10, 7, &zorBoolArrayToPVSSConverter},  {20, 8, &zorByteArrayToPVSSConverter},
      {30, 5, &zorShortArrayToPVSSConverter}, {40, 5, &zorIntArrayToPVSSConverter},
      {50, 5, &zorLongArrayToPVSSConverter},  {60, 6, &zorFloatArrayToPVSSConverter},
      {70, 6, &zorDoubleArrayToPVSSConverter}, {80, 9, &zorStringArrayToPVSSConverter},
  };
  return rows;
}

const std::map<int, const CpvssToZorTypeConverter*>& dpeToZorRows() {
  // Fourteen element types, each with its one converter instance.
  static const std::map<int, const CpvssToZorTypeConverter*> rows = {
      {3, &pvssCharArrayToZorConverter},  {4, &pvssUnsignedArrayToZorConverter},
      {5, &pvssIntArrayToZorConverter},   {6, &pvssFloatArrayToZorConverter},
      {7, &pvssBoolArrayToZorConverter},  {8, &pvssBit32ArrayToZorConverter},
      {9, &pvssStringArrayToZorConverter}, {19, &pvssCharToZorConverter},
      {20, &pvssUnsignedToZorConverter},  {21, &pvssIntToZorConverter},
      {22, &pvssFloatToZorConverter},     {23, &pvssBoolToZorConverter},
      {24, &pvssBit32ToZorConverter},     {25, &pvssStringToZorConverter},
  };
  return rows;
}

TEST(TMap, ZorToPvssListHoldsTheSixteenPairsInOrder) {
  const auto& rows = zorToDpeRows();
  // ASSERT keeps the index loop from running past the list.
  ASSERT_EQ(rows.size(), TMap::zorToPvsstypeConverterList.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const TConv* entry = TMap::zorToPvsstypeConverterList[i];
    EXPECT_EQ(rows[i].zorType, entry->ZORtypeID);
    EXPECT_EQ(rows[i].dpeType, entry->DPEtypeID);
    EXPECT_EQ(rows[i].converter, &entry->getConverter());
    // The lookup must return the same entry object, not an equal one.
    EXPECT_EQ(entry, TMap::findZorToDpeConverterFor(rows[i].zorType, rows[i].dpeType));
  }
}

TEST(TMap, PvssToZorMapHoldsTheFourteenElementTypes) {
  const auto& rows = dpeToZorRows();
  EXPECT_EQ(rows.size(), TMap::pvssToZorTypeConverterMap.size());
  for (const auto& [dpeType, converter] : rows) {
    SCOPED_TRACE(dpeType);
    // A lookup by element type must give that exact instance.
    EXPECT_EQ(converter, TMap::findDpeToZorConverterFor(dpeType));
  }
}

// Every pair of a field type and an element type that is not a row of the list is refused, so no
// Zor type feeds a char, unsigned, time, blob or other array element, and nothing feeds a type
// across kinds (an int field into a float element, a byte field into an int element).
TEST(TMap, EveryOtherPairIsUnsupported) {
  std::set<std::pair<int, int>> allowed;
  // The sixteen pairs that may convert; every other pair below must be refused.
  for (const auto& row : zorToDpeRows()) allowed.insert({row.zorType, row.dpeType});

  // Codes next to the valid ones and out of range, followed in the loop by each scalar code from 1
  // to 8 and its array code from 10 to 80.
  std::vector<int> zorTypes = {0, 9, 11, 81, 100, -1};
  for (int code = 1; code <= 8; ++code) {
    zorTypes.push_back(code);
    zorTypes.push_back(code * 10);
  }
  int refused = 0;
  for (int zorType : zorTypes) {
    // Element types from -1 to 30 cover every code in the map and some beyond it.
    for (int dpeType = -1; dpeType <= 30; ++dpeType) {
      if (allowed.count({zorType, dpeType})) continue;
      SCOPED_TRACE(testing::Message() << zorType << " -> " << dpeType);
      EXPECT_EQ(BadTypeConversionException::UNSUPPORTEDTYPE,
                reasonOf([&] { TMap::findZorToDpeConverterFor(zorType, dpeType); }));
      ++refused;
    }
  }
  // 22 field codes times 32 element types is 704 pairs; less the 16 allowed, that gives 688
  // refusals. A change that shrank either loop below 500 refusals fails here.
  EXPECT_GT(refused, 500);

  // The ones most easily confused.
  for (auto [zorType, dpeType] : {std::pair{4, 22}, {7, 21}, {2, 21}, {5, 20}, {8, 19}, {1, 21}, {40, 4}}) {
    // Each of these pairs shares one code with an allowed row, such as int to float (4, 22) or
    // long to unsigned (5, 20).
    EXPECT_EQ(BadTypeConversionException::UNSUPPORTEDTYPE,
              reasonOf([&] { TMap::findZorToDpeConverterFor(zorType, dpeType); }));
  }
}

TEST(TMap, ElementTypesThatCannotBePublishedAreUnsupported) {
  // Named element types with no converter, plus codes outside the map, all refused by the lookup.
  for (int dpeType : {static_cast<int>(DPELEMENT_TIME), static_cast<int>(DPELEMENT_DYNTIME),
                      static_cast<int>(DPELEMENT_BLOB), static_cast<int>(DPELEMENT_RECORD),
                      static_cast<int>(DPELEMENT_NOELEMENT), 2, 18, 26, 27, 999, -1}) {
    SCOPED_TRACE(dpeType);
    EXPECT_EQ(BadTypeConversionException::UNSUPPORTEDTYPE,
              reasonOf([&] { TMap::findDpeToZorConverterFor(dpeType); }));
  }
}

TEST(TMap, ASecondTMapLeavesTheTablesAsTheyAre) {
  // Copies of both tables, taken by value before any TMap object is made.
  const std::vector<TConv*> list = TMap::zorToPvsstypeConverterList;
  const std::map<int, CpvssToZorTypeConverter*> map = TMap::pvssToZorTypeConverterMap;
  TMap second;
  TMap third;
  // Entries compare by pointer, so the same objects must remain, not equal ones built again.
  EXPECT_EQ(list, TMap::zorToPvsstypeConverterList);
  EXPECT_EQ(map, TMap::pvssToZorTypeConverterMap);
}

// Lookups run on the Zor threads and the main thread at once without a lock.
TEST(TMap, LookupsFromSeveralThreadsAgree) {
  std::vector<std::thread> threads;
  // One counter per thread, each written only by its own thread, so the counters need no lock.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so each thread keeps its own index.
    threads.emplace_back([t, &mismatches] {
      for (int round = 0; round < 2000; ++round) {
        try {
          for (const auto& row : zorToDpeRows()) {
            if (&TMap::findZorToDpeConverterFor(row.zorType, row.dpeType)->getConverter() != row.converter)
              ++mismatches[t];
          }
          for (const auto& [dpeType, converter] : dpeToZorRows()) {
            if (TMap::findDpeToZorConverterFor(dpeType) != converter) ++mismatches[t];
          }
        } catch (const BadTypeConversionException&) {
          ++mismatches[t];
        }
      }
    });
  }
  // All threads are joined before the counters are read.
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(0, m);
}

}  // namespace
