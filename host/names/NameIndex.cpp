#include "host/names/NameIndex.h"

#include <algorithm>

#include "format/Cp437.h"
#include "format/DosNames.h"

namespace {

bool hasLowerCase(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

bool dosFormOfHostName(const std::string& hostName, std::string& form, std::string& bytes) {
  if (!utf8ToCp437(hostName, bytes)) return false;
  return dosFormOfEntry(bytes, form);
}

bool dosFormOfHostName(const std::string& hostName, std::string& form) {
  // A name in 8.3 shape, ASCII without lower case, as most are, is its own form.
  bool ownForm = isPlainName(hostName) && std::none_of(hostName.begin(), hostName.end(), [](char c) {
    return static_cast<uint8_t>(c) >= 0x80 || (c >= 'a' && c <= 'z');
  });
  if (ownForm) {
    form = hostName;
    return true;
  }
  std::string bytes;
  return dosFormOfHostName(hostName, form, bytes);
}

void EntryChoice::Only::offer(size_t other) {
  if (other == place) return;
  if (place != NoPlace) {
    ambiguous = true;
  } else {
    place = other;
  }
}

void EntryChoice::offerName(size_t place, const std::string& name) {
  if (name == spelled_) {
    exact_ = place;
  } else if (name.size() == spelled_.size() && upperCaseLetters(name) == spelled_) {
    alike_.offer(place);
  }
}

void EntryChoice::offerForm(size_t place, const std::string& name, const std::string& form) {
  if (form == component_ && name != spelled_) byForm_.offer(place);
}

size_t EntryChoice::chosen() const {
  if (exact_ != NoPlace) return exact_;
  if (alike_.place != NoPlace || isLast_) return alike_.found();
  return byForm_.found();
}

size_t NameIndex::add(const std::string& name, std::span<const std::string> forms) {
  if (!order_.add(name)) return NoPlace;
  uint32_t place = static_cast<uint32_t>(order_.names().size() - 1);
  if (hasLowerCase(name)) byUpperName_[upperCaseLetters(name)].push_back(place);
  for (const std::string& form : forms) {
    if (cp437ToUtf8(form) != name) byForm_[form].push_back(place);
  }
  return place;
}

size_t NameIndex::remove(std::string_view name) {
  size_t place = order_.placeOf(name);
  if (place != NoPlace) order_.remove(name);
  return place;
}

size_t NameIndex::onlyPlace(const Places& index, const std::string& key, bool& ambiguous) const {
  ambiguous = false;
  auto found = index.find(key);
  if (found == index.end()) return NoPlace;
  size_t only = NoPlace;
  for (uint32_t place : found->second) {
    if (order_.names()[place].empty() || place == only) continue;
    if (only != NoPlace) {
      ambiguous = true;
      return NoPlace;
    }
    only = place;
  }
  return only;
}

size_t NameIndex::findOwnName(const std::string& name) const {
  size_t exact = order_.placeOf(name);
  if (exact != NoPlace) return exact;
  // The entry whose name is in upper case already is not in the index of them.
  std::string upper = upperCaseLetters(name);
  bool ambiguous = false;
  size_t alike = onlyPlace(byUpperName_, upper, ambiguous);
  size_t inUpperCase = upper != name ? order_.placeOf(upper) : NoPlace;
  if (inUpperCase == NoPlace || ambiguous) return alike;
  return alike == NoPlace ? inUpperCase : NoPlace;
}

template <class Offer>
void NameIndex::offerPlaces(const Places& index, const std::string& key, Offer offer) const {
  auto found = index.find(key);
  if (found == index.end()) return;
  for (uint32_t place : found->second) {
    if (!order_.names()[place].empty()) offer(place);
  }
}

size_t NameIndex::find(const std::string& component, bool isLast) const {
  // Most components are plain ASCII, their own UTF-8.
  bool ascii = std::none_of(component.begin(), component.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
  std::string spelled = ascii ? std::string() : cp437ToUtf8(component);
  const std::string& name = ascii ? component : spelled;
  // Each index holds the entries that the rule may choose by its kind of match.
  EntryChoice choice(component, name, isLast);
  size_t exact = order_.placeOf(name);
  if (exact != NoPlace) choice.offerName(exact, name);
  // A component is in upper case already.
  if (!choice.settled()) {
    offerPlaces(byUpperName_, name, [&](size_t place) { choice.offerName(place, order_.names()[place]); });
  }
  if (choice.wantsForms()) {
    offerPlaces(byForm_, component, [&](size_t place) { choice.offerForm(place, order_.names()[place], component); });
  }
  return choice.chosen();
}

bool NameIndex::hasTwinOfCase(const std::string& name) const {
  std::string upper = upperCaseLetters(name);
  if (upper != name && order_.contains(upper)) return true;
  auto found = byUpperName_.find(upper);
  if (found == byUpperName_.end()) return false;
  for (uint32_t place : found->second) {
    const std::string& other = order_.names()[place];
    if (!other.empty() && other != name) return true;
  }
  return false;
}

bool NameIndex::formThatFinds(size_t place, std::span<const std::string> forms, std::string& form) const {
  for (const std::string& candidate : forms) {
    if (find(candidate, false) != place) continue;
    form = candidate;
    return true;
  }
  return false;
}
