// kelmpack's messages on standard error, each after "kelmpack: ".
#pragma once

#include <string>

void complain(const std::string& message);
// A usage error, followed by where to read how the program is used.
void complainOfUsage(const std::string& message);
