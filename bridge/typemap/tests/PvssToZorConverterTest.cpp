// Every PVSS element type through the converter the map names, on the manager API's variables and
// the library's data object.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bit32Var.h"
#include "BitVar.h"
#include "CharVar.h"
#include "DynVar.h"
#include "FloatVar.h"
#include "IntegerVar.h"
#include "TextVar.h"
#include "TimeVar.h"
#include "typemap/PVSS_ZOR_TypeMap.h"
#include "typemap/tests/TagRecordingZorData.h"
#include "UIntegerVar.h"
#include "ZorException.h"
#include "ZorFieldType.h"

namespace {

// Builds a dyn list of the given element kind from plain values, wrapping each in a Kind variable;
// an append that reports failure fails the current test instead of being dropped quietly.
template <typename Kind, typename T>
std::unique_ptr<Variable> dynOf(VariableType elementKind, std::initializer_list<T> values) {
  auto list = std::make_unique<DynVar>(elementKind);
  for (const T& v : values) EXPECT_TRUE(list->append(Kind(v)));
  return list;
}

template <typename T>
std::vector<T> arrayOf(const T* values, int count) {
  // A zero or negative count gives an empty vector without forming a range from the pointer, so an
  // empty read that returns a null pointer is never used.
  return count > 0 ? std::vector<T>(values, values + count) : std::vector<T>();
}

std::vector<std::string> stringsOf(ZorData& data, const char* tag) {
  // Starting at -1 means a read that never sets the count still gives an empty result, because the
  // loop below then runs zero times.
  int count = -1;
  const char* const* values = data.readStringArray(count, tag);
  std::vector<std::string> out;
  // Each element is copied as a NUL-terminated C string, so an element holding a single 0
  // character comes back as "" here; its one-character length shows only through
  // TagRecordingZorData's std::string record.
  for (int i = 0; i < count; ++i) out.emplace_back(values[i]);
  return out;
}

// One element type with a value of it, the field type its write must produce, and a check that
// reads that field back under a given tag, which may be nullptr.
struct Case {
  const char* name;
  int dpeType;
  std::function<std::unique_ptr<Variable>()> value;
  int zorType;  // the field type the write must produce
  std::function<void(ZorData&, const char* tag)> check;
};

const std::vector<Case>& cases() {
  // Built once on first call and shared by every test below. The field type codes are those of the
  // pair list in TypeMapTablesTest: 1 bool, 4 int, 5 long, 6 float, 8 string, and ten times the
  // scalar code for its array. Unsigned values go to longs, so 0x80000005 reads back as
  // 2147483653. A bit32 keeps its bit pattern in an int, so 0x80000001 reads back as -2147483647.
  static const std::vector<Case> all = {
      {"bit set", DPELEMENT_BIT, [] { return std::make_unique<BitVar>(true); }, 1,
       [](ZorData& d, const char* t) { EXPECT_TRUE(d.readBool(t)); }},
      {"bit clear", DPELEMENT_BIT, [] { return std::make_unique<BitVar>(false); }, 1,
       [](ZorData& d, const char* t) { EXPECT_FALSE(d.readBool(t)); }},
      {"char A", DPELEMENT_CHAR, [] { return std::make_unique<CharVar>('A'); }, 8,
       [](ZorData& d, const char* t) { EXPECT_STREQ("A", d.readString(t)); }},
      {"char 0 is the empty text", DPELEMENT_CHAR, [] { return std::make_unique<CharVar>('\0'); }, 8,
       [](ZorData& d, const char* t) { EXPECT_STREQ("", d.readString(t)); }},
      {"int", DPELEMENT_INT, [] { return std::make_unique<IntegerVar>(INT_MIN); }, 4,
       [](ZorData& d, const char* t) { EXPECT_EQ(INT_MIN, d.readInt(t)); }},
      {"bit32 with the top bit set is negative", DPELEMENT_32BIT,
       [] { return std::make_unique<Bit32Var>(0x80000001u); }, 4,
       [](ZorData& d, const char* t) { EXPECT_EQ(-2147483647, d.readInt(t)); }},
      {"unsigned above 2^31 stays positive", DPELEMENT_UINT,
       [] { return std::make_unique<UIntegerVar>(0x80000005u); }, 5,
       [](ZorData& d, const char* t) { EXPECT_EQ(int64_t{2147483653}, d.readLong(t)); }},
      {"unsigned maximum", DPELEMENT_UINT, [] { return std::make_unique<UIntegerVar>(UINT_MAX); }, 5,
       [](ZorData& d, const char* t) { EXPECT_EQ(int64_t{4294967295}, d.readLong(t)); }},
      {"float narrowed", DPELEMENT_FLOAT, [] { return std::make_unique<FloatVar>(0.1); }, 6,
       [](ZorData& d, const char* t) { EXPECT_EQ(0.1f, d.readFloat(t)); }},
      {"text", DPELEMENT_TEXT, [] { return std::make_unique<TextVar>("pump 1"); }, 8,
       [](ZorData& d, const char* t) { EXPECT_STREQ("pump 1", d.readString(t)); }},
      {"text without storage", DPELEMENT_TEXT, [] { return std::make_unique<TextVar>(static_cast<const char*>(nullptr)); },
       8, [](ZorData& d, const char* t) { EXPECT_STREQ("", d.readString(t)); }},
      {"dyn bit", DPELEMENT_DYNBIT, [] { return dynOf<BitVar>(BIT_VAR, {true, false, true}); }, 10,
       [](ZorData& d, const char* t) {
         // The read sets n to the element count, and arrayOf then copies exactly that many.
         int n = 0;
         const bool* v = d.readBoolArray(n, t);
         EXPECT_EQ((std::vector<bool>{true, false, true}), arrayOf(v, n));
       }},
      {"dyn char with a 0", DPELEMENT_DYNCHAR, [] { return dynOf<CharVar>(CHAR_VAR, {'a', '\0', 'b'}); }, 80,
       [](ZorData& d, const char* t) {
         // The middle 0 character reads back as "" because stringsOf sees only C strings.
         EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), stringsOf(d, t));
       }},
      {"dyn int", DPELEMENT_DYNINT, [] { return dynOf<IntegerVar>(INTEGER_VAR, {INT_MAX, -2, INT_MIN}); }, 40,
       [](ZorData& d, const char* t) {
         int n = 0;
         const int32_t* v = d.readIntArray(n, t);
         EXPECT_EQ((std::vector<int32_t>{INT_MAX, -2, INT_MIN}), arrayOf(v, n));
       }},
      {"dyn bit32 with the top bit set", DPELEMENT_DYN32BIT,
       [] { return dynOf<Bit32Var>(BIT32_VAR, {0xFFFFFFFFu, 7u, 0x80000000u}); }, 40,
       [](ZorData& d, const char* t) {
         int n = 0;
         const int32_t* v = d.readIntArray(n, t);
         // Each bit pattern is read as a signed 32-bit value: 0xFFFFFFFF gives -1 and 0x80000000
         // gives INT_MIN.
         EXPECT_EQ((std::vector<int32_t>{-1, 7, INT_MIN}), arrayOf(v, n));
       }},
      {"dyn unsigned above 2^31", DPELEMENT_DYNUINT,
       [] { return dynOf<UIntegerVar>(UINTEGER_VAR, {0x80000005u, 0u, UINT_MAX}); }, 50,
       [](ZorData& d, const char* t) {
         int n = 0;
         const int64_t* v = d.readLongArray(n, t);
         // Widened to 64 bits, so UINT_MAX stays 4294967295 instead of turning into -1.
         EXPECT_EQ((std::vector<int64_t>{2147483653, 0, 4294967295}), arrayOf(v, n));
       }},
      {"dyn float narrowed", DPELEMENT_DYNFLOAT, [] { return dynOf<FloatVar>(FLOAT_VAR, {0.1, -2.5}); }, 60,
       [](ZorData& d, const char* t) {
         int n = 0;
         const float* v = d.readFloatArray(n, t);
         // 0.1 is compared with 0.1f, so the value must have passed through a float.
         EXPECT_EQ((std::vector<float>{0.1f, -2.5f}), arrayOf(v, n));
       }},
      {"dyn text keeps its order", DPELEMENT_DYNTEXT,
       [] {
         // Built by hand rather than with dynOf so a TextVar with no storage can sit at the end;
         // these appends are not checked.
         auto list = std::make_unique<DynVar>(TEXT_VAR);
         for (const char* text : {"z", "a", "", "m"}) list->append(TextVar(text));
         // The text without storage must read back as "", the last expected element.
         list->append(TextVar(static_cast<const char*>(nullptr)));
         return list;
       },
       80, [](ZorData& d, const char* t) { EXPECT_EQ((std::vector<std::string>{"z", "a", "", "m", ""}), stringsOf(d, t)); }},
  };
  return all;
}

// The array element types, each with an empty list of its kind.
const std::vector<std::pair<int, VariableType>>& arrayTypes() {
  // Seven dyn element types, each paired with the element kind its empty DynVar is made with.
  static const std::vector<std::pair<int, VariableType>> all = {
      {DPELEMENT_DYNBIT, BIT_VAR},     {DPELEMENT_DYNCHAR, CHAR_VAR},   {DPELEMENT_DYNINT, INTEGER_VAR},
      {DPELEMENT_DYN32BIT, BIT32_VAR}, {DPELEMENT_DYNUINT, UINTEGER_VAR}, {DPELEMENT_DYNFLOAT, FLOAT_VAR},
      {DPELEMENT_DYNTEXT, TEXT_VAR},
  };
  return all;
}

TEST(PvssToZorConverters, EveryElementTypeConvertsByItsValueRule) {
  // Each case gets a fresh data object, so fields left by one case cannot satisfy the next.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ZorData data;
    // A field written before the conversion catches a converter that clears or overwrites other
    // fields of the object.
    data.writeInt(99, "other");
    std::unique_ptr<Variable> value = c.value();
    // The converter comes from the map by element type, so a wrong map entry fails here as a wrong
    // field type or value.
    TMap::findDpeToZorConverterFor(c.dpeType)->convert(data, value.get(), CharString("value"));
    EXPECT_EQ(c.zorType, data.getFieldType("value"));
    // The count is "other" plus exactly one new field, so the converter must write a single field.
    EXPECT_EQ(2, data.getFieldCount());
    c.check(data, "value");
    EXPECT_EQ(99, data.readInt("other"));
  }
}

// An empty CharString must reach the library as a null tag pointer, which names the untagged
// field, and not as a pointer to "".
TEST(PvssToZorConverters, EmptyTagReachesTheLibraryAsANullName) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Variable> value = c.value();
    CpvssToZorTypeConverter* converter = TMap::findDpeToZorConverterFor(c.dpeType);

    TagRecordingZorData data;
    converter->convert(data, value.get(), CharString(""));
    // ASSERT keeps the index below valid. One recorded call means the converter made a single
    // write and no reads.
    ASSERT_EQ(1u, data.calls.size());
    EXPECT_TRUE(data.calls[0].nullTag) << data.calls[0].operation;
    EXPECT_EQ(c.zorType, data.getFieldType(nullptr));
    // Reading with nullptr reaches the untagged field the write created; the check's own read is
    // recorded only after the assertion above.
    c.check(data, nullptr);

    // A CharString without storage is empty too.
    TagRecordingZorData noStorage;
    // Same converter and value again, this time with a default-constructed CharString.
    converter->convert(noStorage, value.get(), CharString());
    ASSERT_EQ(1u, noStorage.calls.size());
    EXPECT_TRUE(noStorage.calls[0].nullTag);

    TagRecordingZorData named;
    converter->convert(named, value.get(), CharString("speed"));
    ASSERT_EQ(1u, named.calls.size());
    EXPECT_FALSE(named.calls[0].nullTag);
    // A non-empty tag passes through as its text.
    EXPECT_EQ("speed", named.calls[0].tag);
  }
}

// What a reader of const char* elements cannot see: a 0 inside a dyn char is a one-character string.
TEST(PvssToZorConverters, DynCharZeroStaysAOneCharacterString) {
  auto value = dynOf<CharVar>(CHAR_VAR, {'x', '\0'});
  TagRecordingZorData data;
  // The converter is named directly rather than looked up, so this holds for the char-array
  // converter alone.
  pvssCharArrayToZorConverter.convert(data, value.get(), CharString("c"));
  // lastStdStringArray is filled only by the std::string overload of writeStringArray, so a size
  // of 2 also shows that overload was used.
  ASSERT_EQ(2u, data.lastStdStringArray.size());
  EXPECT_EQ(std::string("x"), data.lastStdStringArray[0]);
  // One character of value 0, length 1, and not an empty string.
  EXPECT_EQ(std::string(1, '\0'), data.lastStdStringArray[1]);
}

TEST(PvssToZorConverters, EmptyListWritesAnEmptyArray) {
  for (auto [dpeType, elementKind] : arrayTypes()) {
    SCOPED_TRACE(dpeType);
    DynVar empty(elementKind);
    ZorData data;
    TMap::findDpeToZorConverterFor(dpeType)->convert(data, &empty, CharString("list"));
    // The field type is read back first because each element type writes its own kind of array.
    const int type = data.getFieldType("list");
    EXPECT_TRUE(ZorFieldType::isArray(type)) << type;
    // Starts at -1, so the check below proves the read set the count to 0 rather than leaving it
    // alone.
    int count = -1;
    // Picks the read that matches the field type written; any other type falls to the failure
    // branch.
    switch (type) {
      case ZorFieldType::BoolArray: data.readBoolArray(count, "list"); break;
      case ZorFieldType::IntArray: data.readIntArray(count, "list"); break;
      case ZorFieldType::LongArray: data.readLongArray(count, "list"); break;
      case ZorFieldType::FloatArray: data.readFloatArray(count, "list"); break;
      case ZorFieldType::StringArray: data.readStringArray(count, "list"); break;
      default: ADD_FAILURE() << "unexpected field type " << type;
    }
    EXPECT_EQ(0, count);
  }
}

// Lists longer than the converters keep on the stack go through the heap, whole and in order.
TEST(PvssToZorConverters, LongListsConvertWhole) {
  // Each value is a function of its index, so order and completeness can be checked element by
  // element.
  constexpr int n = 300;
  DynVar bits(BIT_VAR), ints(INTEGER_VAR), unsigneds(UINTEGER_VAR), floats(FLOAT_VAR), texts(TEXT_VAR);
  for (int i = 0; i < n; ++i) {
    bits.append(BitVar(i % 3 == 1));
    ints.append(IntegerVar(-i));
    // Every unsigned is above 2^31, so each must arrive as a positive long: element 5 is
    // 0x80000005 and reads back as 2147483653.
    unsigneds.append(UIntegerVar(0x80000000u + static_cast<unsigned>(i)));
    // i + 0.5 is narrowed on the way; the check compares it with the same narrowing.
    floats.append(FloatVar(i + 0.5));
    texts.append(TextVar(std::to_string(i).c_str()));
  }
  ZorData data;
  // Each converter writes its own tag into one shared data object.
  pvssBoolArrayToZorConverter.convert(data, &bits, CharString("b"));
  pvssIntArrayToZorConverter.convert(data, &ints, CharString("i"));
  pvssUnsignedArrayToZorConverter.convert(data, &unsigneds, CharString("u"));
  pvssFloatArrayToZorConverter.convert(data, &floats, CharString("f"));
  pvssStringArrayToZorConverter.convert(data, &texts, CharString("t"));

  int cb = 0, ci = 0, cu = 0, cf = 0;
  const bool* b = data.readBoolArray(cb, "b");
  const int32_t* iv = data.readIntArray(ci, "i");
  const int64_t* u = data.readLongArray(cu, "u");
  const float* f = data.readFloatArray(cf, "f");
  const std::vector<std::string> t = stringsOf(data, "t");
  // Counts are asserted before the arrays are indexed, so a short array stops the test instead of
  // reading past its end.
  ASSERT_EQ(n, cb);
  ASSERT_EQ(n, ci);
  ASSERT_EQ(n, cu);
  ASSERT_EQ(n, cf);
  ASSERT_EQ(static_cast<size_t>(n), t.size());
  // Mismatches are summed, so a broken conversion reports one count instead of up to 1500
  // failures.
  int wrong = 0;
  for (int i = 0; i < n; ++i) {
    wrong += b[i] != (i % 3 == 1);
    wrong += iv[i] != -i;
    wrong += u[i] != int64_t{0x80000000} + i;
    wrong += f[i] != static_cast<float>(i + 0.5);
    wrong += t[static_cast<size_t>(i)] != std::to_string(i);
  }
  EXPECT_EQ(0, wrong);
}

// Every converter refuses a null value, and a value of another kind than its own, with BADTYPE before
// the data object is touched. (Scalar converters check the kind too: a mapping that hands them another
// kind is broken, and reading the variable as the wrong class would be undefined.)
TEST(PvssToZorConverters, NullOrForeignValueIsBadTypeAndLeavesTheDataAlone) {
  // Eight values of distinct kinds. Seven of the fourteen element types find their own kind among
  // them, and the other seven accept none.
  std::vector<std::unique_ptr<Variable>> foreign;
  foreign.push_back(std::make_unique<IntegerVar>(1));
  foreign.push_back(std::make_unique<FloatVar>(1.0));
  foreign.push_back(std::make_unique<TextVar>("1"));
  foreign.push_back(std::make_unique<TimeVar>(1, 0));
  foreign.push_back(std::make_unique<DynVar>(INTEGER_VAR));
  foreign.push_back(std::make_unique<DynVar>(FLOAT_VAR));
  foreign.push_back(std::make_unique<BitVar>(true));
  foreign.push_back(std::make_unique<UIntegerVar>(1u));

  int refused = 0;
  // Iterates the map itself, so an entry added to it is tested without being listed here.
  for (const auto& [dpeType, converter] : TMap::pvssToZorTypeConverterMap) {
    SCOPED_TRACE(dpeType);
    TagRecordingZorData data;
    try {
      // A null value must throw before any call on the data object, which is checked just below.
      converter->convert(data, nullptr, CharString("value"));
      ADD_FAILURE() << "null value accepted";
    } catch (const BadTypeConversionException& e) {
      EXPECT_EQ(BadTypeConversionException::BADTYPE, e.reason());
    }
    // The converter may not record even one read or write before refusing.
    EXPECT_TRUE(data.calls.empty());

    // The kind each element type delivers is the one its converter accepts (cases() covers it);
    // every other kind is refused.
    for (const auto& value : foreign) {
      TagRecordingZorData other;
      // Set only when convert returns, so acceptance and refusal are told apart without a second
      // call.
      bool accepted = false;
      try {
        converter->convert(other, value.get(), CharString("value"));
        accepted = true;
      } catch (const BadTypeConversionException& e) {
        EXPECT_EQ(BadTypeConversionException::BADTYPE, e.reason());
        EXPECT_TRUE(other.calls.empty());
        // getFieldCount is not recorded, so it confirms on the real object that nothing was
        // written.
        EXPECT_EQ(0, other.getFieldCount());
        ++refused;
      }
      if (accepted) {
        // Only the converter of this exact kind may accept it.
        const VariableType kind = value->isA();
        // The seven exact matches; any other acceptance is a failure.
        const bool own = (dpeType == DPELEMENT_INT && kind == INTEGER_VAR) ||
                         (dpeType == DPELEMENT_FLOAT && kind == FLOAT_VAR) ||
                         (dpeType == DPELEMENT_TEXT && kind == TEXT_VAR) ||
                         (dpeType == DPELEMENT_BIT && kind == BIT_VAR) ||
                         (dpeType == DPELEMENT_UINT && kind == UINTEGER_VAR) ||
                         (dpeType == DPELEMENT_DYNINT && kind == DYNINTEGER_VAR) ||
                         (dpeType == DPELEMENT_DYNFLOAT && kind == DYNFLOAT_VAR);
        EXPECT_TRUE(own) << "kind " << kind << " accepted";
      }
    }
  }
  // Fourteen converters times eight values is 112 attempts. The seven exact matches must be
  // accepted, which leaves 105 refusals.
  EXPECT_EQ(14 * 8 - 7, refused);
}

// A round trip through both tables gives back the value for the kinds that map both ways.
TEST(PvssToZorConverters, RoundTripThroughBothTables) {
  for (const Case& c : cases()) {
    // A char writes a string field (8), which the pair list binds only to element type 25. An
    // unsigned writes a long (5) and a bit32 writes an int (4), both bound only to 21, so their
    // lookups would be refused. A float comes back as 0.1f widened, not as 0.1.
    if (c.dpeType == DPELEMENT_CHAR || c.dpeType == DPELEMENT_UINT || c.dpeType == DPELEMENT_32BIT ||
        c.dpeType == DPELEMENT_DYNCHAR || c.dpeType == DPELEMENT_DYNUINT || c.dpeType == DPELEMENT_DYN32BIT ||
        c.dpeType == DPELEMENT_FLOAT || c.dpeType == DPELEMENT_DYNFLOAT)
      continue;  // these do not come back as the same kind or value
    SCOPED_TRACE(c.name);
    std::unique_ptr<Variable> value = c.value();
    ZorData data;
    TMap::findDpeToZorConverterFor(c.dpeType)->convert(data, value.get(), CharString("v"));
    // The reverse entry is found from the field type actually written and the original element
    // type.
    const TConv* back = TMap::findZorToDpeConverterFor(data.getFieldType("v"), c.dpeType);
    // The returned variable is taken over by the unique_ptr.
    std::unique_ptr<Variable> result(back->getConverter().convert("v", data));
    // A text without storage comes back as the empty text.
    if (c.dpeType == DPELEMENT_TEXT || c.dpeType == DPELEMENT_DYNTEXT) {
      EXPECT_EQ(value->formatValue().str(), result->formatValue().str());
    } else {
      EXPECT_TRUE(result->isEqual(*value)) << result->formatValue().str();
    }
  }
}

}  // namespace
