// The backend of the system the programs are built for (a web page, Windows
// or POSIX), chosen here alone: SystemHost(argc, argv) gives a run its three
// services, SystemFiles the file services alone.
#pragma once

#if defined(__EMSCRIPTEN__)
#include "host/web/WebHost.h"
using SystemHost = WebHost;
using SystemFiles = WebFiles;
#elif defined(_WIN32)
#include "host/win32/Win32Host.h"
using SystemHost = Win32Host;
using SystemFiles = Win32Files;
#else
#include "host/posix/PosixHost.h"
using SystemHost = PosixHost;
using SystemFiles = PosixFiles;
#endif
