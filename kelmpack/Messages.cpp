#include "kelmpack/Messages.h"

#include <cstdio>

#include "kelmpack/Unicode.h"

void complain(const std::string& message) { writeText(stderr, "kelmpack: " + message + "\n"); }

void complainOfUsage(const std::string& message) { complain(message + "\nRun with --help for more information."); }
