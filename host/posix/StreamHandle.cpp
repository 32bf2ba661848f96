#include "host/StreamHandle.h"

// The host's handles are the system's file descriptors.
HostHandle hostHandleOfStream(std::FILE* stream) { return fileno(stream); }
