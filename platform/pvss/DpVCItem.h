#pragma once
// DpVCItem: one (identifier, value) pair of a value list, an answer group or a hot-link group. The item
// owns its value; getValuePtr() is null when the item carries no value (an attribute that could not be
// read). Items are handed out by the list that holds them and live as long as that list.
#include <memory>

#include "DpIdentifier.h"
#include "Variable.h"

class DpVCItem {
 public:
  DpVCItem() = default;
  DpVCItem(const DpIdentifier& id, Variable* value) : id_(id), value_(value) {}  // takes over `value`
  DpVCItem(const DpIdentifier& id, const Variable& value) : id_(id), value_(value.clone()) {}
  DpVCItem(const DpVCItem& other) : id_(other.id_), value_(other.value_ ? other.value_->clone() : nullptr) {}
  DpVCItem& operator=(const DpVCItem& other) {
    if (this != &other) {
      id_ = other.id_;
      value_.reset(other.value_ ? other.value_->clone() : nullptr);
    }
    return *this;
  }
  DpVCItem(DpVCItem&&) noexcept = default;
  DpVCItem& operator=(DpVCItem&&) noexcept = default;
  virtual ~DpVCItem() = default;

  const DpIdentifier& getDpIdentifier() const { return id_; }
  Variable* getValuePtr() const { return value_.get(); }
  // Replaces the value, taking over `value` (may be null).
  void setValuePtr(Variable* value) { value_.reset(value); }
  // Gives up the value to the caller, leaving the item without one.
  Variable* cutValuePtr() { return value_.release(); }

 private:
  DpIdentifier id_;
  std::unique_ptr<Variable> value_;
};
