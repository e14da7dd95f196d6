/*
 * Overwrites a value list in order, using the list's own cursor, for as long as each item's
 * identifier matches the one written next. At the first mismatch, cutHere keeps the `written`
 * items before it and drops the rest, and every later write appends. finish drops the unwritten
 * tail the same way.
 */
#include "client/ValueListWriter.h"

#include <BitVar.h>

#include <utility>
#include <vector>

ValueListWriter::ValueListWriter(DpIdValueList& theList, Mode mode)
    : list(theList), current(mode == Mode::Rewrite ? theList.getFirstItem() : nullptr) {
  // In Append mode `current` starts null, so every write appends, and `written` counts the items
  // already in the list as well.
  if (mode == Mode::Append) written = theList.getNumberOfItems();
}

DpVCItem* ValueListWriter::reusableFor(const DpIdentifier& id) {
  if (!current) return nullptr;
  if (current->getDpIdentifier() == id) return current;
  cutHere();
  return nullptr;
}

void ValueListWriter::value(const DpIdentifier& id, Variable* value) {
  if (DpVCItem* item = reusableFor(id)) {
    item->setValuePtr(value);
    // This moves the list's own cursor, and `current` follows it, so no other code may move that
    // cursor between two writes.
    current = list.getNextItem();
  } else {
    list.appendItem(id, value);
  }
  ++written;
}

void ValueListWriter::bit(const DpIdentifier& id, bool set) {
  DpVCItem* item = reusableFor(id);
  // An item with the same identifier but a value of another type goes through value(), which finds
  // it reusable again and gives it a new BitVar.
  if (item && item->getValuePtr() && item->getValuePtr()->isA() == BIT_VAR) {
    static_cast<BitVar*>(item->getValuePtr())->setValue(set);
    current = list.getNextItem();
    ++written;
    return;
  }
  value(id, new BitVar(set));
}

void ValueListWriter::finish() {
  if (current) cutHere();
}

void ValueListWriter::cutHere() {
  // The manager API removes no single item: keep the written ones, clear, and put them back.
  std::vector<std::pair<DpIdentifier, Variable*>> kept;
  kept.reserve(written);
  for (DpVCItem* item = list.getFirstItem(); item && static_cast<int>(kept.size()) < written; item = list.getNextItem())
    kept.emplace_back(item->getDpIdentifier(), item->cutValuePtr());
  list.clear();
  for (auto& [id, value] : kept) list.appendItem(id, value);
  current = nullptr;
}
