#pragma once
// NameIndex: element name -> element, an open-addressing hash table (linear probing). Lookups by
// string_view, one hash and (almost always) one key comparison per name, whatever the size of the
// project. Names come with the datapoint file and with datapoints created or deleted while running.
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
        uint32_t key;
        if (freeKeys_.empty()) {
          key = static_cast<uint32_t>(keys_.size());
          keys_.emplace_back(name);
        } else {
          key = freeKeys_.back();
          freeKeys_.pop_back();
          keys_[key] = name;
        }
        s = Slot{h, true, key, value};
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

  // False when the name is not there.
  bool erase(std::string_view name) {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    uint64_t h = hashOf(name);
    size_t hole = h & mask;
    for (;; hole = (hole + 1) & mask) {
      const Slot& s = slots_[hole];
      if (!s.used) return false;
      if (s.hash == h && keys_[s.key] == name) break;
    }
    keys_[slots_[hole].key].clear();
    freeKeys_.push_back(slots_[hole].key);
    // Backward shift: move up every later entry of the run whose home is not between the hole and it,
    // so that no lookup stops early at the hole.
    for (size_t j = (hole + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
      size_t home = slots_[j].hash & mask;
      bool staysPut = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (staysPut) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot();
    --count_;
    return true;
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
  std::vector<uint32_t> freeKeys_;  // entries of keys_ left by erased names
  size_t count_ = 0;
};

}  // namespace pvsssim
