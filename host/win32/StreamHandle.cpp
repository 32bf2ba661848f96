#include "host/StreamHandle.h"

#include <io.h>

// The host's handles are the system's file handles, which fit in 32 bits.
HostHandle hostHandleOfStream(std::FILE* stream) {
  return static_cast<HostHandle>(_get_osfhandle(_fileno(stream)));
}
