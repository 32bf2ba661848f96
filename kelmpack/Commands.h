// kelmpack's commands. Each returns the exit status: 0 success, 1 the archive
// has problems or the work failed, 2 a usage error; messages go to standard error.
#pragma once

#include <string>
#include <vector>

#include "kelmpack/Walk.h"

constexpr int ExitSuccess = 0;
constexpr int ExitProblem = 1;
constexpr int ExitUsage = 2;

int listArchive(const std::string& archive, bool json);
int checkArchive(const std::string& archive);
// The files given and then those named in nameList ("" for none), one a line.
int createArchive(const std::string& archive, std::vector<std::string> files, const std::string& nameList, bool force);
int replaceEntries(const std::string& archive, const std::string& name, const std::string& file);

enum class ExistingFiles { Refuse, Keep, Overwrite };
int extractArchive(const std::string& archive, const std::string& directory, ExistingFiles existing,
                   const std::vector<std::string>& names);

// Writes "kelmpack: " and the message on standard error.
void complain(const std::string& message);

enum class Prediction { Made, Empty, Unreadable };
// kelmbrix's walk over the archive at path into an empty directory; says why
// on standard error when the archive cannot be read.
Prediction predictArchive(const std::string& path, std::vector<WalkEntry>& entries, WalkStop& stop, int64_t& length);
