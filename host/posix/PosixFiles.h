// File services on POSIX: DOS names mapped onto the host's file system.
#pragma once

#include <string>

#include "host/posix/PosixHost.h"

struct PosixHost::FileState {
  bool haveCurrentDirectory = false;
  std::string currentDirectoryDos;   // "HOME\ME\GAMES", without drive and outer "\"
};

// Translates an errno value from a file call into the answer the runtime expects.
HostResult answerForErrno(int error);
