// kelmpack's prediction of kelmbrix's walk, held against kelmbrix itself run on
// the in-memory host: the archive extracted in its own folder, every question
// answered "y".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelmpack/Walk.h"

// Where the prediction and the run differ; empty when they agree: what
// kelmbrix prints, and the files it leaves, which are taken from the files
// the JSON listing says are left. The text listing and check's report are
// made from the prediction as well.
// windowsDevices: both on a system that routes names to devices as Windows does.
std::vector<std::string> walkDisagreements(const std::vector<uint8_t>& archive, bool windowsDevices = false);

// The prediction those runs are held against, entry by entry.
WalkStop predictInMemoryFolder(const std::vector<uint8_t>& archive, bool windowsDevices,
                               std::vector<WalkEntry>& entries);
