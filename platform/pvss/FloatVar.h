/*
 * A double held as a Variable, copied by value through clone.
 */
#pragma once
// FloatVar: a floating-point number (held as a double).
#include "Variable.h"

class FloatVar : public Variable {
 public:
  FloatVar() = default;
  FloatVar(double value) : value_(value) {}

  double getValue() const { return value_; }
  void setValue(double value) { value_ = value; }

  VariableType isA() const override { return FLOAT_VAR; }
  // -0.0 compares equal to 0.0 and so reads as false, while NaN is unequal to everything and reads
  // as true.
  bool isTrue() const override { return value_ != 0.0; }
  Variable* clone() const override { return new FloatVar(*this); }
  bool isEqual(const Variable& other) const override;
  CharString formatValue() const override;

 private:
  double value_ = 0.0;
};
