// Standard output with every write checked: a lost write, or a lost final
// flush, ends the run with "write error" and exit status 1.
#pragma once

#include <string_view>

// Puts the null device, opened the other way round, in place of a closed
// standard descriptor: no file opened later takes its number, and using it
// fails as using a closed descriptor would.
void occupyClosedStandardDescriptors();

void writeOutput(std::string_view text);

// The status of a run whose output was all written; otherwise says why it
// was not and gives exit status 1.
int finishOutput(int status);
