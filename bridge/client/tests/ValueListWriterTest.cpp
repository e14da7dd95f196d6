// The writer against lists as a previous message left them: what it keeps in place, what it replaces,
// where it cuts.
#include "client/ValueListWriter.h"

#include <BitVar.h>
#include <IntegerVar.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Identifiers differing only in their DP number, enough for the writer, which runs here without
// any project.
DpIdentifier idOf(int n) {
  DpIdentifier id;
  id.setDp(n);
  return id;
}

// One item to write or expect: identifier number, and a bit ('0'/'1') or an integer value ('i').
struct Item {
  int id;
  char kind;
  int value = 0;
};

// 'i' items get an IntegerVar, any other kind a BitVar that is true only for '1'.
void fill(DpIdValueList& list, const std::vector<Item>& items) {
  for (const Item& item : items) {
    if (item.kind == 'i') list.appendItem(idOf(item.id), new IntegerVar(item.value));
    else list.appendItem(idOf(item.id), new BitVar(item.kind == '1'));
  }
}

// Each item as number=value followed by a space, so an empty list gives an empty string.
std::string describe(const DpIdValueList& list) {
  std::string text;
  for (int i = 0; i < list.getNumberOfItems(); ++i) {
    const DpVCItem& item = *list.getItem(i);
    text += std::to_string(item.getDpIdentifier().getDp()) + "=" + item.getValuePtr()->formatValue().c_str() + " ";
  }
  return text;
}

TEST(ValueListWriter, rewritesAListOfTheSameShapeInPlaceAndCutsOrExtendsOtherwise) {
  struct Case {
    const char* what;
    std::vector<Item> before, written;
    const char* after;
    bool bitsKeptInPlace;
  };
  // bitsKeptInPlace holds where each surviving position keeps its identifier and kind, so a
  // Rewrite can set the old objects again; a changed identifier or kind at any place makes it
  // false.
  const Case cases[] = {
      {"same shape", {{1, 'i', 5}, {2, '0'}, {3, '1'}}, {{1, 'i', 6}, {2, '1'}, {3, '0'}}, "1=6 2=true 3=false ", true},
      {"shorter", {{1, 'i', 5}, {2, '0'}, {3, '1'}}, {{1, 'i', 6}}, "1=6 ", true},
      {"longer", {{1, 'i', 5}}, {{1, 'i', 6}, {2, '1'}, {3, 'i', 9}}, "1=6 2=true 3=9 ", true},
      {"another item in the middle", {{1, 'i', 5}, {2, '0'}, {3, '1'}}, {{1, 'i', 6}, {4, '1'}, {3, '0'}},
       "1=6 4=true 3=false ", false},
      {"the first item left out", {{1, 'i', 5}, {2, '0'}}, {{2, '1'}}, "2=true ", false},
      {"a bit where a value was", {{1, 'i', 5}}, {{1, '1'}}, "1=true ", false},
      {"a value where a bit was", {{1, '1'}}, {{1, 'i', 3}}, "1=3 ", false},
      {"nothing written", {{1, 'i', 5}, {2, '0'}}, {}, "", true},
      {"an empty list", {}, {{1, '0'}, {2, 'i', 1}}, "1=false 2=1 ", true},
  };
  for (const Case& c : cases) {
    DpIdValueList list;
    fill(list, c.before);
    // The addresses of the bit objects before writing, to tell reuse from replacement.
    std::vector<const Variable*> bitsBefore;
    for (int i = 0; i < list.getNumberOfItems(); ++i)
      if (list.getItem(i)->getValuePtr()->isA() == BIT_VAR) bitsBefore.push_back(list.getItem(i)->getValuePtr());

    // Rewrite writes over the list from its start.
    ValueListWriter writer(list, ValueListWriter::Mode::Rewrite);
    for (const Item& item : c.written) {
      if (item.kind == 'i') writer.value(idOf(item.id), new IntegerVar(item.value));
      else writer.bit(idOf(item.id), item.kind == '1');
    }
    // finish cuts what the written items left over, as the shorter case's 1=6 shows.
    writer.finish();

    EXPECT_EQ(describe(list), c.after) << c.what;
    if (c.bitsKeptInPlace) {
      // a bit rewritten at its own place is the same object, set again
      for (int i = 0; i < list.getNumberOfItems(); ++i) {
        const Variable* value = list.getItem(i)->getValuePtr();
        // Positions beyond the old list were appended, and old integer positions never held a bit,
        // so neither can reuse one.
        if (value->isA() != BIT_VAR || static_cast<size_t>(i) >= c.before.size() || c.before[i].kind == 'i') continue;
        EXPECT_NE(std::find(bitsBefore.begin(), bitsBefore.end(), value), bitsBefore.end()) << c.what << ", item " << i;
      }
    }
  }
}

TEST(ValueListWriter, appendingKeepsWhatTheListHeld) {
  DpIdValueList list;
  fill(list, {{1, 'i', 5}, {2, '0'}});
  // Append adds after the old items even for an identifier already there, so 1 appears twice.
  ValueListWriter writer(list, ValueListWriter::Mode::Append);
  writer.bit(idOf(1), true);
  writer.finish();
  EXPECT_EQ(describe(list), "1=5 2=false 1=true ");
}

}  // namespace
