#pragma once
// TextVar: a text, held as a CharString (any bytes; a TextVar made from a null pointer holds a text
// without storage, which reads as empty).
#include "Variable.h"

class TextVar : public Variable {
 public:
  TextVar() = default;
  TextVar(const char* text) : value_(text) {}
  TextVar(const CharString& text) : value_(text) {}

  const CharString& getValue() const { return value_; }
  const char* getString() const { return value_.c_str(); }
  void setValue(const CharString& text) { value_ = text; }
  void setValue(const char* text) { value_.setCharStr(text); }

  VariableType isA() const override { return TEXT_VAR; }
  bool isTrue() const override { return !value_.isEmpty(); }
  Variable* clone() const override { return new TextVar(*this); }
  bool isEqual(const Variable& other) const override;
  CharString formatValue() const override;

 private:
  CharString value_;
};
