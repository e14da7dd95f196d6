#pragma once
// Writes the items of a value list in order, reusing the list's own items where it can: a list that
// carried a publication's previous message takes the next one with its bits set in place and each
// value swapped for the new one, no item and no bit made anew. Where an item's identifier differs
// (a mapping came or went, a value was left out), the list is cut there and the rest appended;
// finish() removes the items that the new message did not write.
//
// Threads: the writer and its list belong to one thread at a time; the list's cursor is used for the
// walk, so nothing else may walk the list meanwhile.
#include <DpIdValueList.h>

class ValueListWriter {
 public:
  enum class Mode { Append, Rewrite };
  // Append: items go after the list's last item. Rewrite: the list's items are written over from the
  // first.
  ValueListWriter(DpIdValueList& list, Mode mode);
  ValueListWriter(const ValueListWriter&) = delete;
  ValueListWriter& operator=(const ValueListWriter&) = delete;

  // The next item: `id` with `value`, taken over (null: an item without value).
  void value(const DpIdentifier& id, Variable* value);
  // The next item: `id` with a bit.
  void bit(const DpIdentifier& id, bool set);
  // Removes the items after the last one written. Call once, after the last item.
  void finish();

 private:
  // The list's item at the write position when it is for `id`; null (and the list cut there, so
  // that writing goes on by appending) otherwise.
  DpVCItem* reusableFor(const DpIdentifier& id);
  // Removes every item from the write position on.
  void cutHere();

  DpIdValueList& list;
  // The list's item at the write position; null once writing appends.
  DpVCItem* current;
  int written = 0;
};
