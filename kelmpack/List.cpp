// list: the entries in the order kelmbrix meets them, with the names it writes.
#include <cstdio>

#include "kelmpack/ArchiveFile.h"
#include "kelmpack/Commands.h"
#include "kelmpack/Output.h"
#include "kelmpack/Report.h"

Prediction predictArchive(const std::string& path, std::vector<WalkEntry>& entries, WalkStop& stop, int64_t& length) {
  ArchiveFile archive;
  std::string why;
  if (!openArchiveFile(path, archive, why)) {
    complain(path + ": " + why);
    return Prediction::Unreadable;
  }
  Prediction result = Prediction::Made;
  length = archive.length;
  if (archive.length == 0) {
    result = Prediction::Empty;
  } else {
    stop = predictExtraction(sourceOf(archive), entries);
    if (stop.reason == StopReason::Failed) {
      complain(path + ": cannot be read");
      result = Prediction::Unreadable;
    }
  }
  closeArchiveFile(archive);
  return result;
}

int listArchive(const std::string& path, bool json) {
  std::vector<WalkEntry> entries;
  WalkStop stop;
  int64_t length = 0;
  switch (predictArchive(path, entries, stop, length)) {
    case Prediction::Made: break;
    case Prediction::Empty:
      complain(path + ": the archive is empty: kelmbrix takes it for a missing one, and deletes it");
      return ExitProblem;
    case Prediction::Unreadable: return ExitProblem;
  }
  std::string listing = json ? listingJson(entries, stop).dump(2) + "\n" : listingText(entries, stop);
  writeOutput(listing);
  if (stop.reason == StopReason::End) return ExitSuccess;
  complain(path + (stop.reason == StopReason::WrongFormat ? ": kelmbrix stops at the wrong file format at "
                                                          : ": kelmbrix stops with a run-time error at ") +
           std::to_string(stop.offset));
  return ExitProblem;
}
