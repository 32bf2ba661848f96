// The state of a run's file channels, kept in the run (runtime/Run.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "format/DosNames.h"
#include "host/Host.h"
#include "runtime/Raise.h"

struct FileChannel {
  int number = 0;
  HostHandle handle = 0;
  int32_t position = 0;
  // Where the handle's own file position stands, -1 when not known. Only this
  // channel moves it, so a transfer seeks only when it differs from position.
  int64_t hostPosition = 0;
  // The resolved name, held in the record itself.
  char resolvedPath[MaxResolvedNameLength];
  uint8_t resolvedLength = 0;
  bool isCharacterDevice = false;
  bool isConsoleOutput = false;
  int32_t bytesSentToDevice = 0;
  // Which opening of the run this channel is, and whether that opening made
  // its file: a file made after another channel opened is not that channel's.
  uint32_t openOrder = 0;
  bool createdFile = false;
  // An existing file opens without write access, which its first write or
  // extension gains: nothing that is only read is ever opened for writing.
  bool canWrite = false;
  bool wrote = false;  // whether anything was written or extended through it
  // The file the handle is open on, once asked for.
  bool identified = false;
  FileIdentity identity;
};

// The file a channel held when it closed last, by the channel's resolved name:
// a deletion of that name right after deletes only that file. A channel that
// wrote is not held so: its file is the run's own output, which is asked
// about anew before anything deletes it, and its identity would cost a
// question to the host for every file written.
struct HeldFile {
  std::string name;
  bool identified = false;  // false when the host could not tell which file it was
  FileIdentity identity;
};

constexpr int MaxChannelNumber = 255;
constexpr int32_t MaxPosition = 2147483647;


// Bytes just past a read of a file, read with it in one call: an archive's
// headers, short entries and the copy loop's steps lie back to back, and this
// serves many of them from one read. Only reads shorter than it use it. It
// never holds bytes to be written, and a write that could reach its file
// drops it.
constexpr uint32_t ReadAheadSize = 65536;
// After a wait for the user the read-ahead starts small again and doubles
// with each fill: a run that asks at every entry then reads little that it
// must throw away at the next question.
constexpr uint32_t FirstFillAfterWait = 4096;
struct ReadAhead {
  int channel = 0;  // the channel whose file the bytes are from; 0 for none
  int64_t start = 0;
  uint32_t length = 0;
  uint32_t fillSize = ReadAheadSize;
  uint8_t bytes[ReadAheadSize];
};

struct ChannelState {
  std::array<std::unique_ptr<FileChannel>, MaxChannelNumber + 1> table;
  // How many entries of the table are open, so that a walk over the open
  // channels ends after the last one instead of at the table's end.
  int openCount = 0;
  // The record of the channel closed last, kept for the next opening: a run
  // that opens and closes a file per entry allocates none.
  std::unique_ptr<FileChannel> spare;
  uint32_t openingsSoFar = 0;
  HeldFile lastHeld;
  ReadAhead readAhead;
  // Where the last deletion for a replacement was asked for: a refusal that
  // comes only once the replacement exists is that deletion's.
  CallSite replacementDeleteSite;
  // The name an opening or a deletion resolves, kept between them so that its
  // room is taken once; an opened channel's record gets a copy.
  std::string resolved;
};
