// kelmbrix's walk over an archive, step by step as the extractor makes it:
// which entries it meets, what name each file gets, which questions it asks,
// what it copies and where and why it stops, and what each entry leaves
// behind. The directory the files go to is a WalkTarget: for the predictions
// of list and check a model of the archive's own folder holding only the
// archive, for extract the real one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format/EntryFormat.h"
#include "format/RunTimeErrors.h"
#include "format/DosNames.h"
#include "host/Host.h"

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

// What an entry's handling leaves at its output name.
enum class FileLeft : uint8_t {
  None,     // no file is opened: the name is refused first
  Written,  // the entry's data, in full
  Emptied,  // an empty file: opened, or replaced, and then the copy fails
  Kept,     // the file that stood there, unchanged
};

struct WalkEntry {
  int64_t offset = 0;  // of the header
  bool headerCut = false;  // the archive ends inside the header; the missing bytes read as zeros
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
  FileLeft left = FileLeft::None;
};

// The files a walk has written or emptied, by the last component of their
// resolved names: every file the walk opens lies in the current directory,
// since an output name has no directory part, and that component is an 8.3
// name of at most 12 bytes. Each name is held once, in a few bytes more than
// its own, so that the memory grows with the distinct names alone.
struct WrittenFile {
  char name[EntryNameSize] = {};  // zero bytes after a shorter name
  uint32_t entry = 0;             // the offset of the entry that wrote it last
  int32_t length = 0;
  FileLeft left = FileLeft::Written;

  std::string_view nameView() const;
};

class WrittenFiles {
 public:
  WrittenFiles() = default;
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;

  // nullptr when no file of the name was written.
  WrittenFile* find(std::string_view name);
  // The record of the name, added when it is new.
  WrittenFile& at(std::string_view name);
  size_t size() const { return count_; }
  // In the order they were first written.
  const WrittenFile& operator[](size_t index) const { return blocks_[index / BlockSize][index % BlockSize]; }

 private:
  static constexpr size_t BlockSize = 4096;
  static uint32_t hashOf(std::string_view name);
  size_t slotOf(std::string_view name, uint32_t hash) const;
  void grow();

  std::vector<std::unique_ptr<WrittenFile[]>> blocks_;  // never moved, so that a record stays where it is
  struct Slot {
    uint32_t place = 0;  // index + 1, 0 for a free slot
    uint32_t hash = 0;
  };
  std::vector<Slot> slots_;  // a power of two in size
  size_t count_ = 0;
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
  // earlier: the walk's record of the file it wrote at the name before, if it did.
  virtual Presence presence(const WalkEntry& entry, const WrittenFile* earlier) = 0;
  // Writes the entry's file: available bytes from the archive, then zeros up
  // to dataSize; an empty file for a negative size. replacing: a file with
  // content stands there and goes first. Returns 0, the run-time error that
  // kelmbrix meets replacing the file (with nothing changed), or -1 when the
  // walk stops and the target has said why.
  virtual int write(const WalkEntry& entry, bool replacing) = 0;
};

// Called with each entry once the walk is done with it.
using EntryVisitor = std::function<void(const WalkEntry& entry)>;

// files: what the walk has written, at its end.
WalkStop walkArchive(const ArchiveSource& archive, Answer answer, WalkTarget& target, WrittenFiles& files,
                     const EntryVisitor& visit);

// The folder list and check assume kelmbrix runs in: the archive's own, the
// host's current directory, holding the archive and no other file.
struct AssumedFolder {
  HostFiles* files = nullptr;  // resolves the names and tells which of them is the archive
  bool haveArchive = false;
  FileIdentity archive;
};

// The walk of kelmbrix extracting there, every question answered with a replacing key.
WalkStop predictExtraction(const ArchiveSource& archive, const AssumedFolder& folder, WrittenFiles& files,
                           const EntryVisitor& visit);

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
