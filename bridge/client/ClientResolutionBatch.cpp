#include "client/ClientResolutionBatch.h"

#include <DpIdentList.h>
#include <DpMsgAnswer.h>
#include <WaitForAnswer.h>
#include <Manager.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>

#include "client/simpleDPEWrapper.h"

// Keeps every answered item, with or without value, without reporting: which of them matter is for
// each DPE's resolution to say.
class ClientResolutionBatch::Answer : public WaitForAnswer {
 public:
  void callBack(DpMsgAnswer& answer) override {
    for (AnswerGroup* group = answer.getFirstGroup(); group; group = answer.getNextGroup())
      for (AnswerItem* item = group->getFirstItem(); item; item = group->getNextItem())
        items.appendItem(item->getDpIdentifier(), item->getValuePtr() ? item->getValuePtr()->clone() : nullptr);
  }
  DpIdValueList items;
};

ClientResolutionBatch::ClientResolutionBatch() = default;

ClientResolutionBatch::~ClientResolutionBatch() = default;

int ClientResolutionBatch::add(const CharString& name) {
  Entry& e = entries.emplace_back();
  // One buffer per call: "<dpe>:_" stays, the config and attribute are replaced.
  std::string text(name.view());
  text += ":_";
  const size_t dpeEnd = text.size();
  const auto id = [&](const char* configAndAttribute, DpIdentifier& into) {
    text.resize(dpeEnd);
    text += configAndAttribute;
    if (Manager::getId(text.c_str(), into)) return true;
    into.clear();
    return false;
  };
  // Without its value attribute a DPE is not resolved further, and nothing of it is read.
  if (!id("original.._value", e.value)) return size() - 1;
  Manager::getElementType(e.value, e.type);
  DpIdentifier* const others[] = {&e.invalid, &e.addressType, &e.driver, &e.reference, &e.usrBit1, &e.usrBit2};
  if (layoutKnown) {
    // An attribute's identifier is its element's with the attribute's fixed config and attribute
    // numbers: once these are known, the element's name is looked up once instead of seven times.
    for (size_t k = 0; k < std::size(others); ++k) {
      *others[k] = e.value;
      others[k]->setConfig(layout[k].getConfig());
      others[k]->setDetail(layout[k].getDetail());
      others[k]->setAttr(layout[k].getAttr());
    }
    e.baseFound = true;
    return size() - 1;
  }
  e.baseFound = id("original.._exp_inv", e.invalid);
  id("address.._type", e.addressType);
  id("address.._drv_ident", e.driver);
  id("address.._reference", e.reference);
  id("original.._userbit1", e.usrBit1);
  id("original.._userbit2", e.usrBit2);
  layoutKnown = std::all_of(std::begin(others), std::end(others), [](const DpIdentifier* o) { return !o->isNull(); });
  for (size_t k = 0; layoutKnown && k < std::size(others); ++k) layout[k] = *others[k];
  return size() - 1;
}

void ClientResolutionBatch::read() {
  DpIdentList list;
  for (const Entry& e : entries) {
    // A DPE whose base fails never reads its address.
    if (!e.baseFound || e.addressType.isNull()) continue;
    list.append(e.addressType);
    if (!e.driver.isNull()) list.append(e.driver);
    if (!e.reference.isNull()) list.append(e.reference);
  }
  values.clear();
  answer = std::make_unique<Answer>();
  if (list.getNumberOfItems() == 0) return;
  if (!Manager::dpGet(list, Manager::eventId, answer.get(), PVSS_FALSE)) return;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(CsimpleDPEWrapper::answerWaitLimitMs);
  while (answer->items.getNumberOfItems() < list.getNumberOfItems() && std::chrono::steady_clock::now() < deadline) {
    long sec = 0, usec = 200;
    Manager::dispatch(sec, usec);
  }
  if (answer->items.getNumberOfItems() < list.getNumberOfItems()) {
    // Given up: an answer that comes later must not reach a receiver that is gone.
    Manager::dpDisconnect(answer.get());
  }
  const DpIdValueList& answers = answer->items;
  values.reserve(static_cast<size_t>(answers.getNumberOfItems()));
  for (int i = 0; i < answers.getNumberOfItems(); ++i) {
    const DpVCItem& item = *answers.getItem(i);
    values.emplace_back(item.getDpIdentifier(), item.getValuePtr());
  }
  // Stable: of two answers for one attribute (a name listed twice) the first counts, as it would alone.
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void ClientResolutionBatch::clear() {
  entries.clear();
  values.clear();
  answer.reset();
}

const std::pair<DpIdentifier, const Variable*>* ClientResolutionBatch::find(const DpIdentifier& id) const {
  auto found = std::lower_bound(values.begin(), values.end(), id,
                                [](const auto& pair, const DpIdentifier& key) { return pair.first < key; });
  return found != values.end() && found->first == id ? &*found : nullptr;
}

const Variable* ClientResolutionBatch::answered(const DpIdentifier& id) const {
  const auto* found = find(id);
  return found ? found->second : nullptr;
}

bool ClientResolutionBatch::answeredWithoutValue(const DpIdentifier& id) const {
  const auto* found = find(id);
  return found && !found->second;
}
