#include "host/names/EntryOrder.h"

#include <cstring>

// Names are short: eight bytes at a time, multiplied and folded, costs a
// fraction of a general string hash. The last eight bytes are taken whole,
// overlapping the word before them.
uint32_t EntryOrder::hashOf(std::string_view name) {
  constexpr uint64_t Multiplier = 0xFF51AFD7ED558CCDull;
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.size();
  uint64_t word = 0;
  if (name.size() < 8) {
    for (size_t at = 0; at < name.size(); ++at) word |= uint64_t{static_cast<uint8_t>(name[at])} << (8 * at);
  } else {
    for (size_t at = 0; at + 8 < name.size(); at += 8) {
      std::memcpy(&word, name.data() + at, 8);
      hash = (hash ^ word) * Multiplier;
      hash ^= hash >> 32;
    }
    std::memcpy(&word, name.data() + name.size() - 8, 8);
  }
  hash = (hash ^ word) * Multiplier;
  return static_cast<uint32_t>(hash ^ (hash >> 29));
}

bool EntryOrder::add(const std::string& name) {
  uint32_t hash = hashOf(name);
  if (slotOf(name, hash) != NoSlot) return false;
  if ((used_ + 1) * 4 > slots_.size() * 3) rebuild();
  size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  while (slots_[at].place != Empty && slots_[at].place != Removed) at = (at + 1) & mask;
  // A removed name's slot is taken again, so that deleting and creating a
  // name over and over does not fill the table with removed slots.
  if (slots_[at].place == Empty) ++used_;
  names_.push_back(name);
  slots_[at] = Slot{static_cast<uint32_t>(names_.size()), hash};
  ++live_;
  return true;
}

bool EntryOrder::remove(std::string_view name) {
  size_t at = slotOf(name, hashOf(name));
  if (at == NoSlot) return false;
  names_[slots_[at].place - 1].clear();
  slots_[at].place = Removed;
  --live_;
  return true;
}

// Linear probing: a name stands in the first slot from its hash on that is
// Empty or Removed when it is added, and a removed slot keeps its place in the
// probe until a name takes it.
size_t EntryOrder::slotOf(std::string_view name, uint32_t hash) const {
  if (slots_.empty()) return NoSlot;
  size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.place == Empty) return NoSlot;
    if (slot.place != Removed && slot.hash == hash && names_[slot.place - 1] == name) return at;
  }
}

// At most three quarters of the slots are used, so a probe always ends; after
// a rebuild at most three eighths are.
void EntryOrder::rebuild() {
  size_t size = 16;
  while ((live_ + 1) * 8 > size * 3) size *= 2;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (slot.place == Empty || slot.place == Removed) continue;
    size_t at = slot.hash & mask;
    while (slots_[at].place != Empty) at = (at + 1) & mask;
    slots_[at] = slot;
  }
  used_ = live_;
}
