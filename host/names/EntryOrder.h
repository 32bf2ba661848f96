// A set of names that keeps the order they were added in: the entries of one
// directory as they were read and then created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Host names in directory order, with an open hash table of their places:
// adding a name stores it once and allocates nothing else, and finding one
// follows no chain of nodes.
class EntryOrder {
 public:
  static constexpr size_t NoPlace = static_cast<size_t>(-1);
  // Adds a name at the end; false when it is there already.
  bool add(const std::string& name);
  bool contains(std::string_view name) const { return slotOf(name, hashOf(name)) != NoSlot; }
  // The name's index in names(); NoPlace when it is not there.
  size_t placeOf(std::string_view name) const {
    size_t slot = slotOf(name, hashOf(name));
    return slot == NoSlot ? NoPlace : slots_[slot].place - 1;
  }
  // Leaves "" in the name's place; false when it is not there.
  bool remove(std::string_view name);
  // The names in directory order; "" where deleted.
  const std::vector<std::string>& names() const { return names_; }

 private:
  static constexpr size_t NoSlot = static_cast<size_t>(-1);
  static constexpr uint32_t Empty = 0;             // a slot never used
  static constexpr uint32_t Removed = UINT32_MAX;  // a slot whose name was removed
  struct Slot {
    uint32_t place = Empty;  // index in names_ + 1
    uint32_t hash = 0;
  };

  static uint32_t hashOf(std::string_view name);
  size_t slotOf(std::string_view name, uint32_t hash) const;
  // Makes room for one more name, dropping the removed slots.
  void rebuild();

  std::vector<std::string> names_;
  std::vector<Slot> slots_;  // a power of two in size, or none
  size_t live_ = 0;          // slots that hold a name
  size_t used_ = 0;          // slots that are not Empty
};
