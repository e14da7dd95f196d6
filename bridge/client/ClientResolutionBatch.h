#pragma once
// What resolving many client DPEs needs from PVSS, gathered at once: each DPE's attribute identifiers
// (its value attribute looked up by name, without waiting; the others are that element's with their
// fixed config and attribute numbers) and the values of its address config, read with one value
// request for the whole batch instead of two blocking requests per DPE. A client wrapper then resolves
// from its entry (CdpeWrapper::revalidateDPE(batch, entry)); every wrapper is still resolved anew and
// its address read again, so a changed address config is followed.
//
// Threads: main thread only; read() dispatches PVSS messages while it waits for the answer, so other
// callbacks of the bridge may run inside it.
#include <CharString.h>
#include <DpElementType.h>
#include <DpIdentifier.h>
#include <Variable.h>

#include <memory>
#include <utility>
#include <vector>


class ClientResolutionBatch {
 public:
  // What one DPE's lookups found. A failed lookup leaves its identifier null; nothing is reported
  // here, the wrapper reports in the order of its own resolution.
  struct Entry {
    DpIdentifier value, invalid, usrBit1, usrBit2;
    DpElementType type = DPELEMENT_NOELEMENT;
    DpIdentifier addressType, driver, reference;
    bool baseFound = false;  // the value and validity attributes exist
  };

  ClientResolutionBatch();
  ~ClientResolutionBatch();
  ClientResolutionBatch(const ClientResolutionBatch&) = delete;
  ClientResolutionBatch& operator=(const ClientResolutionBatch&) = delete;

  // Looks up the attributes of the client DPE `name` and returns its entry's index. Before read().
  int add(const CharString& name);
  // Sends one value request for the address attributes of every entry and returns when it is
  // answered, or after the wait limit (an unanswered attribute then counts as having no value).
  void read();
  // Empties the batch for the next DPEs, keeping its storage and what it learned.
  void clear();

  int size() const { return static_cast<int>(entries.size()); }
  const Entry& entry(int index) const { return entries[static_cast<size_t>(index)]; }
  // The value read for `id`, or null when it was not answered with a value (or not asked for).
  const Variable* answered(const DpIdentifier& id) const;
  // Whether `id` was answered by an item without a value. A DPE's resolution reports that itself,
  // and only where a read of its own would have asked for the attribute.
  bool answeredWithoutValue(const DpIdentifier& id) const;

 private:
  class Answer;
  // The first answer item for `id`, or null.
  const std::pair<DpIdentifier, const Variable*>* find(const DpIdentifier& id) const;

  std::vector<Entry> entries;
  // The config, detail and attribute numbers of the six attributes after the value (in Entry's order),
  // learned from the first DPE whose attributes were all found by name.
  DpIdentifier layout[6];
  bool layoutKnown = false;
  std::unique_ptr<Answer> answer;
  // Every answered item by identifier, sorted; a value points into the answer, null for an item
  // without value.
  std::vector<std::pair<DpIdentifier, const Variable*>> values;
};
