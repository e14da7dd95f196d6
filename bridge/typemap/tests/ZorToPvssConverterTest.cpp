// Every Zor-to-PVSS pair through the converter its table entry names, on the library's data object
// and the manager API's variables.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bit32Var.h"
#include "BitVar.h"
#include "DynVar.h"
#include "FloatVar.h"
#include "IntegerVar.h"
#include "TextVar.h"
#include "typemap/PVSS_ZOR_TypeMap.h"
#include "typemap/tests/TagRecordingZorData.h"
#include "ZorException.h"
#include "ZorFieldType.h"

namespace {

// Builds a DynVar of the given element kind from variables already made; an append that is refused
// fails the current test.
std::unique_ptr<Variable> dyn(VariableType elementKind, std::vector<std::unique_ptr<Variable>> items) {
  auto list = std::make_unique<DynVar>(elementKind);
  for (auto& item : items) EXPECT_TRUE(list->append(*item));
  return list;
}

template <typename Kind, typename T>
std::vector<std::unique_ptr<Variable>> items(std::initializer_list<T> values) {
  std::vector<std::unique_ptr<Variable>> out;
  for (const T& v : values) out.push_back(std::make_unique<Kind>(v));
  return out;
}

// One pair: a writer that stores a field of zorType under a tag, and the variable that the
// conversion into dpeType must produce.
struct Case {
  const char* name;
  int zorType;
  int dpeType;
  std::function<void(ZorData&, const char* tag)> write;
  std::function<std::unique_ptr<Variable>()> expected;
};

// 4294967301, whose low 32 bits are 5.
const int64_t twoTo32Plus5 = (int64_t{1} << 32) + 5;

const std::vector<Case>& cases() {
  // Built once and shared. A long keeps only its low 32 bits as an int: 2^32+5 gives 5, (3 << 32)
  // | 0x80000000 gives INT_MIN, and INT64_MIN gives 0. A byte becomes a 32-bit pattern without
  // sign, so 255 stays 255. A float is widened, so its expected value is 0.1f cast to double, not
  // 0.1.
  static const std::vector<Case> all = {
      {"bool true", 1, DPELEMENT_BIT, [](ZorData& d, const char* t) { d.writeBool(true, t); },
       [] { return std::make_unique<BitVar>(true); }},
      {"bool false", 1, DPELEMENT_BIT, [](ZorData& d, const char* t) { d.writeBool(false, t); },
       [] { return std::make_unique<BitVar>(false); }},
      {"byte 255 is a bit pattern", 2, DPELEMENT_32BIT, [](ZorData& d, const char* t) { d.writeByte(255, t); },
       [] { return std::make_unique<Bit32Var>(255u); }},
      {"byte 0", 2, DPELEMENT_32BIT, [](ZorData& d, const char* t) { d.writeByte(0, t); },
       [] { return std::make_unique<Bit32Var>(0u); }},
      {"short -2", 3, DPELEMENT_INT, [](ZorData& d, const char* t) { d.writeShort(-2, t); },
       [] { return std::make_unique<IntegerVar>(-2); }},
      {"short minimum", 3, DPELEMENT_INT, [](ZorData& d, const char* t) { d.writeShort(INT16_MIN, t); },
       [] { return std::make_unique<IntegerVar>(-32768); }},
      {"int minimum", 4, DPELEMENT_INT, [](ZorData& d, const char* t) { d.writeInt(INT_MIN, t); },
       [] { return std::make_unique<IntegerVar>(INT_MIN); }},
      {"long 2^32+5", 5, DPELEMENT_INT, [](ZorData& d, const char* t) { d.writeLong(twoTo32Plus5, t); },
       [] { return std::make_unique<IntegerVar>(5); }},
      {"long -1", 5, DPELEMENT_INT, [](ZorData& d, const char* t) { d.writeLong(-1, t); },
       [] { return std::make_unique<IntegerVar>(-1); }},
      {"long with bit 31 set", 5, DPELEMENT_INT,
       [](ZorData& d, const char* t) { d.writeLong((int64_t{3} << 32) | 0x80000000LL, t); },
       [] { return std::make_unique<IntegerVar>(INT_MIN); }},
      {"float widened", 6, DPELEMENT_FLOAT, [](ZorData& d, const char* t) { d.writeFloat(0.1f, t); },
       [] { return std::make_unique<FloatVar>(static_cast<double>(0.1f)); }},
      {"double unchanged", 7, DPELEMENT_FLOAT, [](ZorData& d, const char* t) { d.writeDouble(0.1, t); },
       [] { return std::make_unique<FloatVar>(0.1); }},
      {"string", 8, DPELEMENT_TEXT, [](ZorData& d, const char* t) { d.writeString("pump 1 \xC3\xA9", t); },
       [] { return std::make_unique<TextVar>("pump 1 \xC3\xA9"); }},
      {"empty string", 8, DPELEMENT_TEXT, [](ZorData& d, const char* t) { d.writeString("", t); },
       [] { return std::make_unique<TextVar>(""); }},
      {"bool array", 10, DPELEMENT_DYNBIT,
       [](ZorData& d, const char* t) {
         const bool v[] = {true, false, true};
         d.writeBoolArray(v, 3, t);
       },
       [] { return dyn(BIT_VAR, items<BitVar>({true, false, true})); }},
      {"byte array", 20, DPELEMENT_DYN32BIT,
       [](ZorData& d, const char* t) {
         // 128 is expected as 128, not sign-extended to a negative pattern.
         const uint8_t v[] = {0, 255, 128};
         d.writeByteArray(v, 3, t);
       },
       [] { return dyn(BIT32_VAR, items<Bit32Var>({0u, 255u, 128u})); }},
      {"short array", 30, DPELEMENT_DYNINT,
       [](ZorData& d, const char* t) {
         // Both 16-bit extremes fit an int unchanged.
         const int16_t v[] = {-2, 32767, INT16_MIN};
         d.writeShortArray(v, 3, t);
       },
       [] { return dyn(INTEGER_VAR, items<IntegerVar>({-2, 32767, -32768})); }},
      {"int array", 40, DPELEMENT_DYNINT,
       [](ZorData& d, const char* t) {
         const int32_t v[] = {INT_MAX, -7, INT_MIN};
         d.writeIntArray(v, 3, t);
       },
       [] { return dyn(INTEGER_VAR, items<IntegerVar>({INT_MAX, -7, INT_MIN})); }},
      {"long array", 50, DPELEMENT_DYNINT,
       [](ZorData& d, const char* t) {
         // INT64_MIN has all its low 32 bits clear, so it is expected as 0.
         const int64_t v[] = {twoTo32Plus5, -1, INT64_MIN};
         d.writeLongArray(v, 3, t);
       },
       [] { return dyn(INTEGER_VAR, items<IntegerVar>({5, -1, 0})); }},
      {"float array", 60, DPELEMENT_DYNFLOAT,
       [](ZorData& d, const char* t) {
         // Expected as 0.1f widened to double; -1.5 is exact in both widths.
         const float v[] = {0.1f, -1.5f};
         d.writeFloatArray(v, 2, t);
       },
       [] { return dyn(FLOAT_VAR, items<FloatVar>({static_cast<double>(0.1f), -1.5})); }},
      {"empty float array", 60, DPELEMENT_DYNFLOAT, [](ZorData& d, const char* t) { d.writeFloatArray(nullptr, 0, t); },
       [] { return dyn(FLOAT_VAR, {}); }},
      {"double array", 70, DPELEMENT_DYNFLOAT,
       [](ZorData& d, const char* t) {
         // 1e300 does not fit a float, so it comes back equal only if the double array is not
         // narrowed on the way.
         const double v[] = {0.1, 1e300};
         d.writeDoubleArray(v, 2, t);
       },
       [] { return dyn(FLOAT_VAR, items<FloatVar>({0.1, 1e300})); }},
      {"string array keeps its order", 80, DPELEMENT_DYNTEXT,
       [](ZorData& d, const char* t) {
         const char* v[] = {"b", "a", "", "c"};
         // Not in sorted order, so a converter that sorted the strings would fail.
         d.writeStringArray(v, 4, t);
       },
       [] { return dyn(TEXT_VAR, items<TextVar>({"b", "a", "", "c"})); }},
      {"empty string array", 80, DPELEMENT_DYNTEXT,
       [](ZorData& d, const char* t) { d.writeStringArray(static_cast<const char* const*>(nullptr), 0, t); },
       [] { return dyn(TEXT_VAR, {}); }},
      {"empty bool array", 10, DPELEMENT_DYNBIT, [](ZorData& d, const char* t) { d.writeBoolArray(nullptr, 0, t); },
       [] { return dyn(BIT_VAR, {}); }},
  };
  return all;
}

std::string describe(const Variable* v) {
  // The kind code and formatted value, or "null", for failure messages.
  return v ? std::to_string(v->isA()) + " " + v->formatValue().str() : "null";
}

TEST(ZorToPvssConverters, EveryPairConvertsByItsValueRule) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ZorData data;
    // A second field, so the converter must pick its field by tag.
    data.writeInt(99, "other");
    c.write(data, "value");
    // ASSERT stops the case if the writer itself produced another type, before the lookup could
    // give a misleading result.
    ASSERT_EQ(c.zorType, data.getFieldType("value"));

    // The entry is looked up from the field type found in the data, the same way as for a received
    // field.
    const TConv* entry = TMap::findZorToDpeConverterFor(data.getFieldType("value"), c.dpeType);
    std::unique_ptr<Variable> result(entry->getConverter().convert("value", data));
    std::unique_ptr<Variable> expected = c.expected();
    // Checked before the result is dereferenced.
    ASSERT_NE(nullptr, result);
    // Kinds are compared on their own, so a failure tells a wrong kind apart from a wrong value.
    EXPECT_EQ(expected->isA(), result->isA());
    EXPECT_TRUE(result->isEqual(*expected)) << describe(result.get()) << " expected " << describe(expected.get());
  }
}

TEST(ZorToPvssConverters, EmptyTagReachesTheLibraryAsANullName) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TagRecordingZorData data;
    // Writes the field untagged. The write is then cleared so that only the converter's own calls
    // are counted.
    c.write(data, nullptr);
    data.calls.clear();

    const TConv* entry = TMap::findZorToDpeConverterFor(c.zorType, c.dpeType);
    // An empty tag must reach the library as a null pointer, and only one read is allowed.
    std::unique_ptr<Variable> result(entry->getConverter().convert("", data));
    ASSERT_EQ(1u, data.calls.size());
    EXPECT_TRUE(data.calls[0].nullTag) << data.calls[0].operation;
    EXPECT_TRUE(result->isEqual(*c.expected())) << describe(result.get());

    data.calls.clear();
    // The untagged field is still in the object, so a named read proves that "speed" reached the
    // library as text.
    c.write(data, "speed");
    data.calls.clear();
    result.reset(entry->getConverter().convert("speed", data));
    ASSERT_EQ(1u, data.calls.size());
    EXPECT_FALSE(data.calls[0].nullTag);
    EXPECT_EQ("speed", data.calls[0].tag);
  }
}

// With the library's data object alone: a value written to the untagged field is what an empty tag reads.
TEST(ZorToPvssConverters, EmptyTagReadsTheUntaggedValue) {
  ZorData data;
  data.writeInt(41, nullptr);
  data.writeInt(42, "x");
  // Both fields hold ints; 41 shows that the empty tag read the untagged one and not "x".
  std::unique_ptr<Variable> result(zorIntToPVSSConverter.convert("", data));
  EXPECT_TRUE(result->isEqual(IntegerVar(41)));
}

TEST(ZorToPvssConverters, ReadFailuresPassUnchanged) {
  ZorData data;
  data.writeFloat(1.5f, "speed");
  data.writeInt(3, "count");
  // Each convert is wrapped in delete so a call that returns leaks nothing; the library's own
  // ZorException must come through.
  EXPECT_THROW(delete zorIntToPVSSConverter.convert("speed", data), ZorException);
  // A tag that names no field.
  EXPECT_THROW(delete zorIntToPVSSConverter.convert("absent", data), ZorException);
  // An int field read as an int array.
  EXPECT_THROW(delete zorIntArrayToPVSSConverter.convert("count", data), ZorException);
  // This object has no untagged field, so the empty tag names nothing.
  EXPECT_THROW(delete zorStringToPVSSConverter.convert("", data), ZorException);
}

TEST(ZorToPvssConverters, StringArrayIsCopiedOutOfTheDataObject) {
  auto data = std::make_unique<ZorData>();
  const std::vector<std::string> texts = {"third", "first", "second"};
  data->writeStringArray(texts.data(), 3, "names");
  // Written through the std::string overload; the data object is destroyed right after the
  // conversion.
  std::unique_ptr<Variable> result(zorStringArrayToPVSSConverter.convert("names", *data));
  // From here on, the result's texts can only be right if they were copied out of the data object.
  data.reset();

  ASSERT_EQ(DYNTEXT_VAR, result->isA());
  const auto& list = static_cast<const DynVar&>(*result);
  ASSERT_EQ(3, list.getNumberOfItems());
  // Order and content are both checked, element by element.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[i], static_cast<const TextVar&>(*list.getAt(i)).getString());
}

TEST(ZorToPvssConverters, EachConversionGivesANewVariable) {
  ZorData data;
  data.writeString("a", "t");
  std::unique_ptr<Variable> first(zorStringToPVSSConverter.convert("t", data));
  // Rewrites the same tag with a new value after the first result was taken.
  data.writeString("b", "t");
  std::unique_ptr<Variable> second(zorStringToPVSSConverter.convert("t", data));
  EXPECT_NE(first.get(), second.get());
  // The first result still reads "a", so it did not share storage with the field that was
  // rewritten.
  EXPECT_TRUE(first->isEqual(TextVar("a")));
  EXPECT_TRUE(second->isEqual(TextVar("b")));
}

}  // namespace
