#pragma once
// DpIdentifier: the identifier of a datapoint, one of its elements, or one attribute of one config of
// an element, as Manager::getId gives it. A default-constructed identifier is null (names nothing).
// Identifiers compare by (system, datapoint, element, config, detail, attribute); the numbers are
// assigned by the project and mean nothing outside it. Plain value type.
#include <cstdint>
#include <string>

#include "PvssTypes.h"

class DpIdentifier {
 public:
  DpIdentifier() = default;
  DpIdentifier(SystemNumType system, uint32_t dp, uint32_t element, uint16_t config, uint16_t detail,
               uint16_t attribute)
      : system_(system), dp_(dp), element_(element), config_(config), detail_(detail), attribute_(attribute) {}

  SystemNumType getSystem() const { return system_; }
  uint32_t getDp() const { return dp_; }
  uint32_t getEl() const { return element_; }
  uint16_t getConfig() const { return config_; }
  uint16_t getDetail() const { return detail_; }
  uint16_t getAttr() const { return attribute_; }

  void setSystem(SystemNumType s) { system_ = s; }
  void setDp(uint32_t dp) { dp_ = dp; }
  void setEl(uint32_t el) { element_ = el; }
  void setConfig(uint16_t c) { config_ = c; }
  void setDetail(uint16_t d) { detail_ = d; }
  void setAttr(uint16_t a) { attribute_ = a; }

  // True for a default-constructed (or cleared) identifier.
  bool isNull() const { return dp_ == 0; }
  void clear() { *this = DpIdentifier(); }

  // The numbers, for diagnostics ("1:5.3:2.0.1"); Manager::getLIName gives the name.
  std::string toString() const;

  friend bool operator==(const DpIdentifier& a, const DpIdentifier& b) {
    return a.dp_ == b.dp_ && a.element_ == b.element_ && a.attribute_ == b.attribute_ && a.config_ == b.config_ &&
           a.detail_ == b.detail_ && a.system_ == b.system_;
  }
  friend bool operator!=(const DpIdentifier& a, const DpIdentifier& b) { return !(a == b); }
  friend bool operator<(const DpIdentifier& a, const DpIdentifier& b);

 private:
  SystemNumType system_ = 0;
  uint32_t dp_ = 0;
  uint32_t element_ = 0;
  uint16_t config_ = 0;
  uint16_t detail_ = 0;
  uint16_t attribute_ = 0;
};

inline bool operator<(const DpIdentifier& a, const DpIdentifier& b) {
  if (a.system_ != b.system_) return a.system_ < b.system_;
  if (a.dp_ != b.dp_) return a.dp_ < b.dp_;
  if (a.element_ != b.element_) return a.element_ < b.element_;
  if (a.config_ != b.config_) return a.config_ < b.config_;
  if (a.detail_ != b.detail_) return a.detail_ < b.detail_;
  return a.attribute_ < b.attribute_;
}

// Orders pointers to identifiers by the identifiers they point to, so that a map keyed by the address
// of one identifier is found with the address of any equal identifier.
struct DpIdentifierLess {
  bool operator()(const DpIdentifier* a, const DpIdentifier* b) const { return *a < *b; }
};

// Hash for unordered containers keyed by identifiers.
struct DpIdentifierHash {
  size_t operator()(const DpIdentifier& id) const noexcept {
    uint64_t h = (uint64_t(id.getDp()) << 32) ^ (uint64_t(id.getEl()) << 16) ^ (uint64_t(id.getConfig()) << 8) ^
                 id.getAttr() ^ (uint64_t(id.getDetail()) << 40) ^ (uint64_t(uint32_t(id.getSystem())) << 56);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }
};
