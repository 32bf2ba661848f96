// kelmpack's prediction of kelmbrix's walk, held against kelmbrix itself run on
// the in-memory host: the archive extracted into an empty directory, every
// question answered "y".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the prediction and the run differ; empty when they agree. The reports
// of list and check are made from the prediction as well, and the JSON one
// must read back as it was. windowsDevices: both on a system that routes
// names to devices as Windows does.
std::vector<std::string> walkDisagreements(const std::vector<uint8_t>& archive, bool windowsDevices = false);
