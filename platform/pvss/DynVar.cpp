/*
 * Each element of the typed list is a heap-owned Variable, and copies clone every element, so two
 * DynVars never share one.
 */
#include "DynVar.h"

#include "ValueText.h"

DynVar::DynVar(VariableType elementType) : elementType_(elementType) {}

DynVar::DynVar(const DynVar& other) : Variable(other), elementType_(other.elementType_) {
  items_.reserve(other.items_.size());
  for (const auto& item : other.items_) items_.emplace_back(item->clone());
}

DynVar& DynVar::operator=(const DynVar& other) {
  if (this != &other) {
    // Builds the full copy first and moves it in afterwards, so a clone that throws leaves *this
    // unchanged.
    DynVar copy(other);
    *this = std::move(copy);
  }
  return *this;
}

DynVar::~DynVar() = default;

bool DynVar::append(const Variable& value) {
  if (value.isA() != elementType_) return false;
  items_.emplace_back(value.clone());
  return true;
}

bool DynVar::append(Variable* value) {
  // The pointer is owned before the checks, so a refused value is deleted rather than leaked; null
  // is refused.
  std::unique_ptr<Variable> owned(value);
  if (!owned || owned->isA() != elementType_) return false;
  items_.push_back(std::move(owned));
  return true;
}

Variable* DynVar::getFirstVar() const {
  cursor_ = 0;
  return getNextVar();
}

Variable* DynVar::getNextVar() const {
  if (cursor_ >= items_.size()) return nullptr;
  return items_[cursor_++].get();
}

void DynVar::clear() {
  items_.clear();
  cursor_ = 0;
}

bool DynVar::isEqual(const Variable& other) const {
  if (other.isA() != isA()) return false;
  const auto& o = static_cast<const DynVar&>(other);
  // Same element kind, same count and pairwise equal in order: [1,2] and [2,1] differ.
  if (o.elementType_ != elementType_ || o.items_.size() != items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i]->isEqual(*o.items_[i])) return false;
  return true;
}

CharString DynVar::formatValue() const {
  // Elements formatting as a and b give "[a, b]"; an empty list gives "[]".
  std::string out = "[";
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) out += ", ";
    out += items_[i]->formatValue().str();
  }
  out += "]";
  return CharString(out);
}
