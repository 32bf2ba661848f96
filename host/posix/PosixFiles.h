// File services on POSIX: the state PosixFiles keeps between calls. Names are
// mapped to host paths in PosixNames.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/posix/HeldSignals.h"
#include "host/posix/PosixHost.h"
#include "host/posix/PosixNames.h"

// Handles with a property. A run holds a handful of handles at once, so a
// plain list is cheaper than a hash set for each file opened and closed.
class HandleSet {
 public:
  void insert(HostHandle handle) {
    if (!count(handle)) handles_.push_back(handle);
  }
  void erase(HostHandle handle) { handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end()); }
  bool count(HostHandle handle) const { return std::find(handles_.begin(), handles_.end(), handle) != handles_.end(); }
  void clear() { handles_.clear(); }

 private:
  std::vector<HostHandle> handles_;
};

// An existing file a handle was opened on: what gaining write access to it
// needs, and its identity as the open found it.
struct OpenedFile {
  HostHandle handle = -1;
  MappedName name;
  FileIdentity identity;
  bool canRead = false;
  bool isDevice = false;
};

// A file that setAsideFile took from its name: where it waits, and the name
// it goes back to. Once the run creates the new file in its place, that
// file's name and identity, so that putting the old file back first removes
// that very file, and only while it is still empty.
struct SetAsideFile {
  std::string aside;
  std::string path;
  MappedName name;
  bool replacementMade = false;
  MappedName replacement;
  FileIdentity replacementIdentity;
};

struct PosixFileState {
  uid_t effectiveUser = geteuid();  // the run never changes it
  std::vector<SetAsideFile> setAside;
  // Held from the move aside of a file until it is deleted or back under its
  // name, so that no signal ends the run while the file is under the run's
  // name: for a replacement, until its new file is made and it is discarded.
  HeldSignals signalsHeld;
  // The random part of the names that files moved aside get, once drawn, and
  // the count of names tried.
  bool asideNamesDrawn = false;
  uint64_t asideNamePart = 0;
  unsigned asideNameCount = 0;
  NameState names;
  // The handles of openExisting; a handful at a time.
  std::vector<OpenedFile> opened;
  // Terminals that a channel switched to raw mode, with the modes to give back
  // when the channel's handle closes.
  std::map<HostHandle, termios> rawTerminals;
  // Handles open on regular files, as their creation or opening found: their
  // device information needs no question to the kernel.
  HandleSet regularFiles;
  // Handles of files created here that nothing has been written to since, in
  // this process: they are still empty.
  HandleSet newEmptyFiles;
  // The name that the last open found missing, with its mapping: the runtime
  // creates a missing file next, and the creation need not map it again.
  DosName lastMissingName;
  MappedName lastMissing;
  // The length that the last openExisting found, for the length asked right
  // after it. Any other file call or a wait for a key forgets it: the file
  // may have changed since.
  HostHandle lengthAtOpenOf = -1;
  int64_t lengthAtOpen = 0;
  // Whether the directory of that identity lies on an overlay, once asked.
  FileIdentity overlayCheckedFor;
  bool overlayChecked = false;
  bool onOverlay = false;
};
