#pragma once
// NameIndex: element name -> element, an open-addressing hash table built once while the datapoint
// file is read and read-only afterwards. Lookups by string_view, one hash and (almost always) one key
// comparison per name, whatever the size of the project.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pvsssim {

template <typename Value>
class NameIndex {
 public:
  // False (and nothing changed) when the name is already there.
  bool insert(std::string_view name, const Value& value) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    uint64_t h = hashOf(name);
    size_t i = h & (slots_.size() - 1);
    for (;; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (!s.used) {
        s = Slot{h, true, static_cast<uint32_t>(keys_.size()), value};
        keys_.emplace_back(name);
        ++count_;
        return true;
      }
      if (s.hash == h && keys_[s.key] == name) return false;
    }
  }

  const Value* find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    uint64_t h = hashOf(name);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.hash == h && keys_[s.key] == name) return &s.value;
    }
  }

  size_t size() const { return count_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    bool used = false;
    uint32_t key = 0;
    Value value{};
  };

  static uint64_t hashOf(std::string_view s) {
    // FNV-1a, then a final mix so that the low bits (the slot) depend on every byte.
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return h;
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot());
    for (const Slot& s : old) {
      if (!s.used) continue;
      size_t i = s.hash & (slots_.size() - 1);
      while (slots_[i].used) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string> keys_;
  size_t count_ = 0;
};

}  // namespace pvsssim
