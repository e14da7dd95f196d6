/*
 * Checks the value and identifier types the manager API uses: each Variable kind's type tag,
 * truth, text, clone and equality; how DynVar types, copies and walks its elements; how TimeVar
 * carries milliseconds into seconds; who owns the values in a DpIdValueList; and how DpIdentifier
 * orders and is found through pointer-keyed maps.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "pvss.h"

namespace {
struct KindCase {
  // A shared_ptr to the base class lets values of different kinds sit in one array.
  std::shared_ptr<Variable> value;
  VariableType kind;
  bool truth;
  const char* text;
};
}  // namespace

TEST(Variable, eachKindReportsItsTypeTruthAndText) {
  // Zero, empty text, false, the zero time and an empty dyn are false; a NUL char formats as \x00.
  const KindCase cases[] = {
      {std::make_shared<BitVar>(true), BIT_VAR, true, "true"},
      {std::make_shared<BitVar>(false), BIT_VAR, false, "false"},
      {std::make_shared<CharVar>('A'), CHAR_VAR, true, "\"A\""},
      {std::make_shared<CharVar>('\0'), CHAR_VAR, false, "\"\\x00\""},
      {std::make_shared<IntegerVar>(-7), INTEGER_VAR, true, "-7"},
      {std::make_shared<IntegerVar>(0), INTEGER_VAR, false, "0"},
      {std::make_shared<UIntegerVar>(4000000000u), UINTEGER_VAR, true, "4000000000"},
      {std::make_shared<FloatVar>(0.1), FLOAT_VAR, true, "0.1"},
      {std::make_shared<FloatVar>(0.0), FLOAT_VAR, false, "0"},
      {std::make_shared<TextVar>("a\x1A" "b"), TEXT_VAR, true, "\"a\\x1Ab\""},
      {std::make_shared<TextVar>(""), TEXT_VAR, false, "\"\""},
      {std::make_shared<Bit32Var>(0x80000001u), BIT32_VAR, true, "0x80000001"},
      {std::make_shared<TimeVar>(1, 500), TIME_VAR, true, "1970-01-01T00:00:01.500Z"},
      {std::make_shared<TimeVar>(0, 0), TIME_VAR, false, "1970-01-01T00:00:00.000Z"},
      {std::make_shared<BlobVar>(std::string("\x01\xFF", 2)), BLOB_VAR, true, "\"\\x01\\xFF\""},
      {std::make_shared<DynVar>(INTEGER_VAR), DYNINTEGER_VAR, false, "[]"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value->isA(), c.kind);
    EXPECT_EQ(c.value->isTrue(), c.truth);
    // The bool conversion must agree with isTrue.
    EXPECT_EQ(static_cast<bool>(*c.value), c.truth);
    EXPECT_EQ(c.value->formatValue(), c.text);
    // clone returns a new owning pointer, held in unique_ptr so it is freed.
    std::unique_ptr<Variable> copy(c.value->clone());
    EXPECT_EQ(copy->isA(), c.kind);
    EXPECT_TRUE(*copy == *c.value);
  }
  // Equality also compares the kind, so equal numbers of different kinds differ.
  EXPECT_FALSE(IntegerVar(1) == UIntegerVar(1));  // same number, other kind
}

TEST(Variable, dynVarReportsTheDynamicKindOfItsElements) {
  const std::pair<VariableType, VariableType> kinds[] = {
      {BIT_VAR, DYNBIT_VAR},       {CHAR_VAR, DYNCHAR_VAR},   {INTEGER_VAR, DYNINTEGER_VAR},
      {UINTEGER_VAR, DYNUINTEGER_VAR}, {FLOAT_VAR, DYNFLOAT_VAR}, {TEXT_VAR, DYNTEXT_VAR},
      {BIT32_VAR, DYNBIT32_VAR},   {TIME_VAR, DYNTIME_VAR},   {BLOB_VAR, DYNBLOB_VAR},
  };
  // elementTypeOf must invert the pairing that DynVar reports through isA.
  for (auto [element, dyn] : kinds) {
    DynVar d(element);
    EXPECT_EQ(d.isA(), dyn);
    EXPECT_EQ(d.getElementsType(), element);
    EXPECT_EQ(elementTypeOf(dyn), element);
  }
}

TEST(Variable, dynVarAppendCopiesAndRefusesOtherKinds) {
  DynVar d(INTEGER_VAR);
  IntegerVar one(1);
  EXPECT_TRUE(d.append(one));
  // Appending by reference copies the value, so the change does not reach the list; appending by
  // pointer hands the object to the list.
  one.setValue(99);  // the list holds its own copy
  EXPECT_TRUE(d.append(new IntegerVar(2)));
  EXPECT_FALSE(d.append(FloatVar(3.0)));
  EXPECT_FALSE(d.append(new TextVar("x")));  // refused and deleted
  ASSERT_EQ(d.getNumberOfItems(), 2);

  std::vector<int> seen;
  for (Variable* v = d.getFirstVar(); v; v = d.getNextVar()) seen.push_back(static_cast<IntegerVar*>(v)->getValue());
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  // Past the end the cursor stays null, and getAt counts from zero, so 2 is out of range for two
  // items.
  EXPECT_EQ(d.getNextVar(), nullptr);
  EXPECT_EQ(d.getAt(2), nullptr);

  DynVar copy(d);
  // The copy constructor copies the elements, so a change to the original leaves the copy's first
  // item at 1.
  static_cast<IntegerVar*>(d.getAt(0))->setValue(5);
  EXPECT_EQ(static_cast<IntegerVar*>(copy.getAt(0))->getValue(), 1);
  EXPECT_EQ(copy.formatValue(), "[1, 2]");

  const DynVar& constView = copy;  // walked through a const reference, as configuration lists are
  int count = 0;
  for (Variable* v = constView.getFirstVar(); v; v = constView.getNextVar()) ++count;
  EXPECT_EQ(count, 2);
}

// Milliseconds outside 0 to 999 move into seconds: 1500 gives one more second and 500 ms, and
// -1001 borrows two seconds, leaving 999 ms.
TEST(Variable, timeVarBorrowsAndCarriesMilliseconds) {
  struct Case {
    long long sec, ms, wantSec;
    int wantMs;
  } cases[] = {
      {5, 0, 5, 0},   {5, 999, 5, 999}, {5, 1000, 6, 0},     {5, 1500, 6, 500},    {5, -1, 4, 999},
      {5, -1000, 4, 0}, {5, -1001, 3, 999}, {0, 1700000000123LL, 1700000000, 123}, {-1, 500, -1, 500},
  };
  for (const Case& c : cases) {
    TimeVar t(c.sec, c.ms);
    EXPECT_EQ(t.getSeconds(), c.wantSec) << c.sec << "," << c.ms;
    EXPECT_EQ(t.getMilliSeconds(), c.wantMs) << c.sec << "," << c.ms;
  }
  // Milliseconds since 1970 split by truncating division, as the bridge makes its times.
  long long ms = -1;
  // With truncating division, -1 ms splits into 0 s and -1 ms; the constructor borrows a second,
  // giving -1 s and 999 ms, which totals -1 ms again.
  TimeVar fromMillis(ms / 1000, ms % 1000);
  EXPECT_EQ(fromMillis.getTotalMilliSeconds(), -1);
}

TEST(Variable, defaultTimeVarIsNow) {
  struct timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  TimeVar now;
  clock_gettime(CLOCK_REALTIME, &after);
  long long t = now.getTotalMilliSeconds();
  // The clock readings are cut to whole milliseconds, so the bounds hold if the default time is
  // read in milliseconds between them.
  EXPECT_GE(t, before.tv_sec * 1000LL + before.tv_nsec / 1000000);
  EXPECT_LE(t, after.tv_sec * 1000LL + after.tv_nsec / 1000000);
}

TEST(Variable, valueListCopiesReferencesAndTakesOverPointers) {
  // a and b differ only in the third argument.
  DpIdentifier a(1, 1, 2, 1, 0, 1), b(1, 1, 3, 1, 0, 1);
  DpIdValueList list;
  IntegerVar v(3);
  list.appendItem(a, v);
  v.setValue(4);
  auto* heap = new FloatVar(2.5);
  list.appendItem(b, heap);
  // A null pointer is accepted and gives an item without a value.
  list.appendItem(b, static_cast<Variable*>(nullptr));
  ASSERT_EQ(list.getNumberOfItems(), 3);
  DpVCItem* item = list.getFirstItem();
  EXPECT_EQ(item->getDpIdentifier(), a);
  // The reference append copied 3 before the setValue(4).
  EXPECT_EQ(static_cast<IntegerVar*>(item->getValuePtr())->getValue(), 3);
  item = list.getNextItem();
  EXPECT_EQ(item->getValuePtr(), heap);
  item = list.getNextItem();
  EXPECT_EQ(item->getValuePtr(), nullptr);
  EXPECT_EQ(list.getNextItem(), nullptr);

  DpIdValueList copy(list);
  // Copying the list copies its values, so the second item (index 1) is a new object equal to the
  // heap one.
  EXPECT_NE(copy.getItem(1)->getValuePtr(), heap);
  EXPECT_TRUE(*copy.getItem(1)->getValuePtr() == *heap);
}

TEST(Variable, identifiersOrderAndFindEqualOnesThroughPointers) {
  // The cases fit a left-to-right comparison of the constructor arguments: a and b differ only in
  // the last, while b is below c because its second argument is smaller, even though its later
  // ones are larger.
  DpIdentifier a(1, 1, 2, 2, 0, 1), b(1, 1, 2, 2, 0, 2), c(1, 2, 0, 0, 0, 0);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b < c);
  EXPECT_FALSE(a < a);
  EXPECT_TRUE(DpIdentifier().isNull());
  EXPECT_FALSE(a.isNull());

  // DpIdentifierLess compares the identifiers pointed to, so a separate object equal to a finds
  // a's entry.
  std::map<const DpIdentifier*, int, DpIdentifierLess> byId;
  byId[&a] = 1;
  byId[&c] = 3;
  DpIdentifier equalToA = a;
  auto it = byId.find(&equalToA);
  ASSERT_NE(it, byId.end());
  EXPECT_EQ(it->second, 1);
  EXPECT_EQ(byId.find(&b), byId.end());

  DpIdentList list;
  list.append(a);
  list.append(c);
  EXPECT_EQ(list.getNumberOfItems(), 2);
  EXPECT_EQ(*list.getFirstItem(), a);
  EXPECT_EQ(*list.getNextItem(), c);
  EXPECT_EQ(list.getNextItem(), nullptr);
}
