// What list and check print for a walk, as text and JSON.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelmpack/Walk.h"

// The name of the file that an entry writes, as UTF-8.
std::string writtenName(const WalkEntry& entry);
// The same for the terminal: control bytes as \xNN, as printableName shows them.
std::string shownName(const WalkEntry& entry);

std::string listingText(const std::vector<WalkEntry>& entries, const WalkStop& stop);
nlohmann::ordered_json listingJson(const std::vector<WalkEntry>& entries, const WalkStop& stop);

// Each problem with the offset it is at: what keeps kelmbrix from giving back
// every file under its stored name with its stored bytes, up to the archive's
// end (length).
std::vector<std::pair<int64_t, std::string>> problemsOf(const std::vector<WalkEntry>& entries, const WalkStop& stop,
                                                        int64_t length);
