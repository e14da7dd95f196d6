/*
 * A Variable wrapping one bool that starts false. isTrue returns the bool itself, and clone
 * allocates a copy with new.
 */
#pragma once
// BitVar: one bit; a set bit counts as true.
#include "Variable.h"

class BitVar : public Variable {
 public:
  BitVar() = default;
  // Not explicit, so any bool converts implicitly.
  BitVar(bool value) : value_(value) {}

  bool getValue() const { return value_; }
  void setValue(bool value) { value_ = value; }

  VariableType isA() const override { return BIT_VAR; }
  bool isTrue() const override { return value_; }
  Variable* clone() const override { return new BitVar(*this); }
  bool isEqual(const Variable& other) const override;
  CharString formatValue() const override;

 private:
  bool value_ = false;
};
