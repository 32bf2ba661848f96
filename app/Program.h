// kelmbrix as a whole, as the program's entry runs it.
#pragma once

struct Run;

// Starts the run, extracts the archive its command line names and ends the
// run, which leaves through the host's exit.
[[noreturn]] void runKelmbrix(Run& run);
