// kelmpack's commands. Each returns the exit status: 0 success, 1 the archive
// has problems or the work failed, 2 a usage error; messages go to standard error.
#pragma once

#include <functional>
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

enum class Prediction { Made, Empty, Unreadable };
struct PredictedRun {
  int64_t length = 0;      // the archive's
  std::string folder;      // the archive's folder, where kelmbrix is assumed to run
  std::string dosFolder;   // its DOS name, "" when it has none
  WalkStop stop;
  WrittenFiles files;
};
using FolderVisitor = std::function<void(const PredictedRun& run)>;
// kelmbrix's walk over the archive at path, run in the archive's folder, which
// becomes the current directory: start is called before the first entry.
// Says why on standard error when the archive cannot be read.
Prediction predictArchive(const std::string& path, PredictedRun& run, const FolderVisitor& start,
                          const EntryVisitor& visit);
// Writes out to standard output once it has grown large, or when last.
void writeBuffered(std::string& out, bool last);
