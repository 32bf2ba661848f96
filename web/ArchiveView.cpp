// What the page shows of an archive before it is extracted: kelmpack's list
// and the problems its check finds, made by the same walk.
#include <emscripten.h>

#include <algorithm>
#include <string>

#include "format/DosNames.h"
#include "host/web/WebHost.h"
#include "kelmpack/Report.h"
#include "kelmpack/Walk.h"

extern "C" EMSCRIPTEN_KEEPALIVE const char* webListArchive() {
  static std::string out;
  out.clear();
  WebRunSetup& setup = webRunSetup();
  if (setup.archive.empty()) {
    out = "The archive is empty: kelmbrix takes it for a missing one.\n";
    return out.c_str();
  }
  WebFiles files;
  ArchiveSource source;
  source.length = static_cast<int64_t>(setup.archive.size());
  source.read = [&setup](int64_t offset, uint8_t* bytes, size_t count) {
    std::copy_n(setup.archive.data() + offset, count, bytes);
    return true;
  };
  AssumedFolder folder;
  folder.files = &files;
  std::string resolved;
  bool isPattern = false;
  NameFault fault = resolveDosName(
      setup.archiveName, 'C', [](uint8_t, std::string& directory) { directory.clear(); return NameFault::None; },
      resolved, isPattern);
  folder.haveArchive = fault == NameFault::None && files.identifyName(resolved, folder.archive).done();
  WrittenFiles written;
  std::string problems;
  int problemCount = 0;
  bool metAny = false;
  appendTextHeading(out);
  WalkStop stop = predictExtraction(source, folder, written, [&](const WalkEntry& entry) {
    metAny = true;
    appendTextEntry(out, entry);
    problemCount += appendEntryProblems(problems, entry);
  });
  appendTextStop(out, stop);
  problemCount += appendStopProblems(problems, stop, source.length, metAny);
  out += problemCount == 0 ? "\nNo problems: every file comes back under its stored name with its stored bytes.\n"
                           : "\nProblems:\n" + problems;
  return out.c_str();
}
