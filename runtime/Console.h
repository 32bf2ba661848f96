// Console output and key input. Standard output is either the display, drawn
// as a text screen, or redirected and written byte by byte; standard input is
// either the keyboard, polled for keys, or redirected and read byte by byte.
#pragma once

#include <cstddef>

#include "runtime/Raise.h"
#include "runtime/Text.h"

// Decides the console arrangement and reads the display; run once at start-up.
void startConsole();
bool inputRedirected();
bool outputRedirected();

void printLine(const Text& text, CallSite site = CallSite::current());
void printText(const Text& text, CallSite site = CallSite::current());
// The next key: empty when none is waiting, one byte for a character key, the
// zero byte and the scan code for an extended key. Never waits, never echoes.
Text pollKey(CallSite site = CallSite::current());

// Writes bytes as they are, the way the error report and the closing prompt
// reach the console: to a redirected output unchanged, on the display with
// 13 as carriage return and 10 as line feed.
void writeDirect(const char* bytes);

// The program's argument from the command tail.
Text commandTail();
