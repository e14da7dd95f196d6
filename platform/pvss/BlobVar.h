/*
 * A Variable keeping raw bytes in a std::string, so embedded NULs and any length survive; it is
 * true when at least one byte is held.
 */
#pragma once
// BlobVar: a block of bytes of any length.
#include <string>

#include "Variable.h"

class BlobVar : public Variable {
 public:
  BlobVar() = default;
  // Copies exactly length bytes, NULs included.
  BlobVar(const void* bytes, size_t length) : value_(static_cast<const char*>(bytes), length) {}
  explicit BlobVar(std::string bytes) : value_(std::move(bytes)) {}

  // Points into value_ and stays valid only until the next setValue, assignment or destruction.
  const unsigned char* getData() const { return reinterpret_cast<const unsigned char*>(value_.data()); }
  size_t getSize() const { return value_.size(); }
  const std::string& getValue() const { return value_; }
  void setValue(const void* bytes, size_t length) { value_.assign(static_cast<const char*>(bytes), length); }

  VariableType isA() const override { return BLOB_VAR; }
  bool isTrue() const override { return !value_.empty(); }
  Variable* clone() const override { return new BlobVar(*this); }
  bool isEqual(const Variable& other) const override;
  CharString formatValue() const override;

 private:
  std::string value_;
};
