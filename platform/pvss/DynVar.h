#pragma once
// DynVar: a dynamic list of values of one element kind, fixed at construction. append copies its
// argument (or takes over a heap pointer); an element of another kind is refused. isA() is the dynamic
// kind of the element kind (DynVar(FLOAT_VAR).isA() == DYNFLOAT_VAR).
// getFirstVar/getNextVar walk the list with a cursor inside the DynVar (also on a const DynVar), so one
// DynVar is walked by one loop at a time; getAt reads by position without touching the cursor.
#include <memory>
#include <vector>

#include "Variable.h"

class DynVar : public Variable {
 public:
  explicit DynVar(VariableType elementType = NO_VAR);
  DynVar(const DynVar& other);
  DynVar& operator=(const DynVar& other);
  DynVar(DynVar&&) noexcept = default;
  DynVar& operator=(DynVar&&) noexcept = default;
  ~DynVar() override;

  VariableType getElementsType() const { return elementType_; }

  // Appends a copy. False (and nothing appended) when the kind differs from the element kind.
  bool append(const Variable& value);
  // Takes over `value` (deleting it when it is refused).
  bool append(Variable* value);

  int getNumberOfItems() const { return static_cast<int>(items_.size()); }
  int getArrayLength() const { return getNumberOfItems(); }
  // 0-based; null when out of range. Inline: converters read whole lists through it.
  Variable* getAt(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
  }
  // Null at the end of the list (or for an empty one).
  Variable* getFirstVar() const;
  Variable* getNextVar() const;
  void clear();

  VariableType isA() const override { return dynTypeOf(elementType_); }
  bool isTrue() const override { return !items_.empty(); }
  Variable* clone() const override { return new DynVar(*this); }
  bool isEqual(const Variable& other) const override;
  CharString formatValue() const override;

 private:
  VariableType elementType_;
  std::vector<std::unique_ptr<Variable>> items_;
  mutable size_t cursor_ = 0;
};
