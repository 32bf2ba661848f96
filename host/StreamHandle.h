// A file the program opened as a C stream, as the system's host knows it: the
// handle its file services take, to compare the file's identity with others.
#pragma once

#include <cstdio>

#include "host/Host.h"

HostHandle hostHandleOfStream(std::FILE* stream);
