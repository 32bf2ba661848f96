// How a DOS name finds the entry of one host folder, for every backend.
//
// A DOS name never reaches a host entry by a guess. A name's last component
// finds only an entry whose own name it is, apart from the case of a to z:
// the entry of exactly that name, else the only one that differs from it in
// case alone. A folder on the way may also be found by one of its DOS forms
// (a folder "Documents" as DOCUMENT.S, or by a short name the host gives it),
// but only when exactly one entry of the folder has that form and no entry has
// it as its own name in any case.
//
// The index holds a folder's entries as the run knows them: read once, then
// kept in step with the run's own creations and deletions. Names are UTF-8
// (a backend with other names gives their UTF-8 form); components and forms
// are code page 437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/names/EntryOrder.h"

// The DOS name of a host entry name (UTF-8), shaped as a typed name is; false
// when it has none.
bool dosFormOfHostName(const std::string& hostName, std::string& form);
// The same, the name's code page 437 bytes worked out in bytes, whose room a
// caller that asks for many names keeps.
bool dosFormOfHostName(const std::string& hostName, std::string& form, std::string& bytes);

// The rule above for one component, over a folder's entries offered one at a
// time in any order: by a NameIndex from its indexes, or by a backend straight
// from a reading of the folder that keeps nothing. An entry's place is any
// number that tells it from the others.
class EntryChoice {
 public:
  static constexpr size_t NoPlace = EntryOrder::NoPlace;

  // spelled: the component's UTF-8 spelling, which an entry's name is matched
  // against. isLast: the component is the name's last, which forms never find.
  EntryChoice(const std::string& component, const std::string& spelled, bool isLast)
      : component_(component), spelled_(spelled), isLast_(isLast) {}
  // An entry by its own name.
  void offerName(size_t place, const std::string& name);
  // Whether the choice is made whatever else is offered.
  bool settled() const { return exact_ != NoPlace; }
  // Whether the entries' forms can still change the choice.
  bool wantsForms() const { return !isLast_ && exact_ == NoPlace && alike_.place == NoPlace && !alike_.ambiguous; }
  // One of the DOS forms that find an entry as a folder on the way.
  void offerForm(size_t place, const std::string& name, const std::string& form);
  // The entry the component names; NoPlace when it names none.
  size_t chosen() const;

 private:
  // The one place offered, or more than one.
  struct Only {
    size_t place = NoPlace;
    bool ambiguous = false;
    void offer(size_t other);
    size_t found() const { return ambiguous ? NoPlace : place; }
  };

  const std::string& component_;
  const std::string& spelled_;
  bool isLast_;
  size_t exact_ = NoPlace;  // the entry of exactly the spelling
  Only alike_;              // those that differ from it in the case of a to z alone
  Only byForm_;             // those that have the component as a form that is not their own name
};

class NameIndex {
 public:
  static constexpr size_t NoPlace = EntryOrder::NoPlace;

  // Adds an entry at the end of the folder's order, with the DOS forms that
  // find it as a folder on the way; its place, or NoPlace when an entry of
  // that name is there already.
  size_t add(const std::string& name, std::span<const std::string> forms = {});
  // Removes the entry of that name: its place, or NoPlace when none.
  size_t remove(std::string_view name);

  // The entry that a resolved DOS component names by the rules above; NoPlace
  // when it names none. isLast: the component is the name's last, which its
  // forms never find.
  size_t find(const std::string& component, bool isLast) const;
  // The entry of exactly that own name, else the only one whose name differs
  // from it in the case of a to z alone; NoPlace when none.
  size_t findOwnName(const std::string& name) const;
  // The entry of exactly that own name; NoPlace when none.
  size_t placeOf(std::string_view name) const { return order_.placeOf(name); }
  // Whether an entry of another name has that name apart from the case of a to z.
  bool hasTwinOfCase(const std::string& name) const;
  // The first of an entry's forms that finds it as a folder on the way; false
  // when none does.
  bool formThatFinds(size_t place, std::span<const std::string> forms, std::string& form) const;

  // The names in the folder's order; "" where deleted.
  const std::vector<std::string>& names() const { return order_.names(); }

 private:
  using Places = std::unordered_map<std::string, std::vector<uint32_t>>;
  // The one live place under a key: NoPlace when there are none, and
  // ambiguous set when there is more than one.
  size_t onlyPlace(const Places& index, const std::string& key, bool& ambiguous) const;
  // The live places under a key.
  template <class Offer>
  void offerPlaces(const Places& index, const std::string& key, Offer offer) const;

  // A name already in upper case, or a form that is its entry's own name, is
  // found by the exact name before any other spelling is tried, so these
  // indexes leave it out. Most names, and every name the run creates, are thus
  // in the order alone. A removed entry's place stays in them, never live again.
  EntryOrder order_;
  Places byUpperName_;  // the name with a to z in upper case
  Places byForm_;       // a DOS form that is not the entry's own name
};
