// list: the entries in the order kelmbrix meets them, with the names it writes
// and what each leaves behind, as kelmbrix meets them run in the archive's own
// folder. The listing is written as the walk goes, in memory that does not
// grow with the entries.
#include <filesystem>
#include <system_error>

#include "host/StreamHandle.h"
#include "host/SystemHost.h"
#include "kelmpack/ArchiveFile.h"
#include "kelmpack/Commands.h"
#include "kelmpack/Messages.h"
#include "kelmpack/Output.h"
#include "kelmpack/Report.h"
#include "kelmpack/Unicode.h"

namespace fs = std::filesystem;

void writeBuffered(std::string& out, bool last) {
  if (!last && out.size() < (1u << 16)) return;
  writeOutput(out);
  out.clear();
}

Prediction predictArchive(const std::string& path, PredictedRun& run, const FolderVisitor& start,
                          const EntryVisitor& visit) {
  ArchiveFile archive;
  std::string why;
  if (!openArchiveFile(path, archive, why)) {
    complain(path + ": " + why);
    return Prediction::Unreadable;
  }
  run.length = archive.length;
  if (archive.length == 0) {
    closeArchiveFile(archive);
    return Prediction::Empty;
  }
  // kelmbrix is run where the archive lies: its folder becomes the current directory.
  std::error_code error;
  fs::path folder = pathOf(path).parent_path();
  if (!folder.empty()) fs::current_path(folder, error);
  if (!error) run.folder = nameOf(fs::current_path(error));
  if (error) {
    complain(path + ": its folder: " + error.message());
    closeArchiveFile(archive);
    return Prediction::Unreadable;
  }
  SystemFiles hostFiles;
  AssumedFolder assumed;
  assumed.files = &hostFiles;
  assumed.haveArchive = hostFiles.identifyHandle(hostHandleOfStream(archive.file), assumed.archive).done();
  uint8_t drive = hostFiles.currentDrive();
  std::string directory;
  if (hostFiles.currentDirectory(drive, directory).done()) {
    run.dosFolder = std::string(1, static_cast<char>(drive)) + ":\\" + directory;
  }
  start(run);
  run.stop = predictExtraction(sourceOf(archive), assumed, run.files, visit);
  closeArchiveFile(archive);
  if (run.stop.reason == StopReason::Failed) {
    complain(path + ": cannot be read");
    return Prediction::Unreadable;
  }
  return Prediction::Made;
}

int listArchive(const std::string& path, bool json) {
  std::string out;
  bool first = true;
  PredictedRun run;
  Prediction prediction = predictArchive(
      path, run,
      [&](const PredictedRun& started) {
        if (json) {
          appendJsonStart(out, started.folder, started.dosFolder);
        } else {
          appendTextHeading(out);
        }
      },
      [&](const WalkEntry& entry) {
        if (json) {
          appendJsonEntry(out, entry, first);
        } else {
          appendTextEntry(out, entry);
        }
        first = false;
        writeBuffered(out, false);
      });
  switch (prediction) {
    case Prediction::Made: break;
    case Prediction::Empty:
      complain(path + ": the archive is empty: kelmbrix takes it for a missing one, and deletes it");
      return ExitProblem;
    case Prediction::Unreadable: writeBuffered(out, true); return ExitProblem;
  }
  if (json) {
    appendJsonStop(out, run.stop);
    for (size_t i = 0; i < run.files.size(); ++i) {
      appendJsonFile(out, run.files[i], i == 0);
      writeBuffered(out, false);
    }
    appendJsonEnd(out);
  } else {
    appendTextStop(out, run.stop);
  }
  writeBuffered(out, true);
  if (run.stop.reason == StopReason::End) return ExitSuccess;
  complain(path + (run.stop.reason == StopReason::WrongFormat ? ": kelmbrix stops at the wrong file format at "
                                                              : ": kelmbrix stops with a run-time error at ") +
           std::to_string(run.stop.offset));
  return ExitProblem;
}
