// kelmbrix's walk over an archive, step by step as the extractor makes it:
// which entries it meets, what name each file gets, which questions it asks,
// what it copies and where and why it stops. The directory the files go to is
// a WalkTarget: a model of an empty one for the predictions of list and check,
// the real one for extract.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/EntryFormat.h"
#include "host/DosNames.h"

// The archive as the walk reads it.
struct ArchiveSource {
  int64_t length = 0;
  // Fills count bytes from offset, which lie inside the archive; false when
  // they cannot be read.
  std::function<bool(int64_t offset, uint8_t* bytes, size_t count)> read;
};

// The key every overwrite question gets: a replacing one, or "n".
enum class Answer : uint8_t { Replace, Keep };

enum class StopReason : uint8_t {
  End,          // the position reached the archive's length
  WrongFormat,  // a header without the signature
  Error,        // a numbered run-time error ended the run
  Failed,       // the archive or the target failed; the caller has said why
  Loop,         // declined entries lead back to where the walk was: kelmbrix would ask for ever
};

struct WalkEntry {
  int64_t offset = 0;  // of the header
  int32_t dataSize = 0;
  std::string storedName;    // the stored name's bytes, code page 437
  std::string outputName;    // without its directory part: the name kelmbrix's messages show
  std::string resolvedName;  // the full DOS name kelmbrix opens; "" when the name is refused first
  int32_t available = 0;     // the data bytes the archive holds for the entry
  bool asked = false;        // a file with content stood at the name
  int64_t earlier = -1;      // the entry of this walk that wrote a file of the name before, if one did
  bool written = false;
  bool skipped = false;  // asked and declined
  int error = 0;         // the run-time error that this entry's handling raises
};

struct WalkStop {
  StopReason reason = StopReason::End;
  int64_t offset = 0;
  int error = 0;
};

// What kelmbrix's open finds at an output name.
struct Presence {
  enum Kind : uint8_t { Missing, Empty, WithContent, TheArchive, Refused, Failed } kind = Missing;
  int error = 0;  // for Refused: the run-time error the open raises
};

class WalkTarget {
 public:
  virtual ~WalkTarget() = default;
  virtual uint8_t currentDrive() = 0;
  virtual NameFault currentDirectory(uint8_t drive, std::string& directory) = 0;
  // Whether the system routes the resolved name to a device: kelmbrix then
  // refuses the entry's name.
  virtual bool routesToDevice(const std::string& resolvedName) = 0;
  virtual Presence presence(const WalkEntry& entry) = 0;
  // Writes the entry's file: available bytes from the archive, then zeros up
  // to dataSize. replacing: a file with content stands there and goes first.
  // False stops the walk; the target has said why.
  virtual bool write(const WalkEntry& entry, bool replacing) = 0;
};

// kelmbrix's numbers of the run-time errors its walk can meet.
namespace KelmbrixError {
constexpr int IllegalFunctionCall = 5;
constexpr int BadFileNameOrNumber = 52;
constexpr int FileAlreadyOpen = 55;
constexpr int BadRecordNumber = 63;
constexpr int BadFileName = 64;
constexpr int DeviceUnavailable = 68;
constexpr int PathFileAccessError = 75;
}  // namespace KelmbrixError

// kelmbrix's message for each of them.
const char* runTimeErrorMessage(int error);

WalkStop walkArchive(const ArchiveSource& archive, Answer answer, WalkTarget& target, std::vector<WalkEntry>& entries);

// Whether the system this program runs on routes names such as "CON" to devices.
#ifdef _WIN32
constexpr bool SystemRoutesDeviceNames = true;
#else
constexpr bool SystemRoutesDeviceNames = false;
#endif

// The walk of kelmbrix extracting into an empty directory, every question
// answered with a replacing key; windowsDevices: on a system that routes
// names to devices as Windows does.
WalkStop predictExtraction(const ArchiveSource& archive, std::vector<WalkEntry>& entries,
                           bool windowsDevices = SystemRoutesDeviceNames);

// The part of the archive that each entry takes, as far as it can be told:
// entries with the signature from the start on, up to the first without it or
// with a negative size, or the archive's end.
struct EntrySpan {
  int64_t offset = 0;
  uint8_t header[EntryHeaderSize] = {};
  int32_t dataSize = 0;
  int32_t available = 0;
};
// False when the archive cannot be read.
bool entrySpans(const ArchiveSource& archive, std::vector<EntrySpan>& spans);

// Whether kelmbrix writes the file of an entry stored under this name (code
// page 437) under the same name: a DOS name of 8 characters at most, a dot and
// at most 3 more, in upper case and of the characters DOS accepts.
bool isWrittenUnchanged(const std::string& name);

// A name in code page 437 for the terminal: UTF-8, control bytes as \xNN.
std::string printableName(const std::string& bytes);
