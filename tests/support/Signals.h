// What this system does with a signal that a process leaves at its default
// action, found by sending it to a child that waits: the tests derive the
// signals to try from it instead of a list of their own.
#pragma once

#include <vector>

enum class DefaultAction { Ends, Stops, Nothing };

DefaultAction defaultActionOf(int signal);

// Every signal that a process may install a handler for.
std::vector<int> catchableSignals();

// True when the sanitizer that the programs are built with puts its own
// handler on signal at start, also where the program was started with it ignored.
bool sanitizerTakesAtStart(int signal);
