// Numbered binary file channels. Writes are never held back: every write is
// one positioning call and one write straight from the caller's memory, so
// every byte written before a failure is in its file. Reads of a file shorter
// than the channels' one read-ahead are served from it, and a write that could
// reach the read-ahead's file drops it.
#pragma once

#include <cstdint>

#include "runtime/Raise.h"
#include "runtime/Text.h"

// The full DOS name of a file name: drive, directory and 8.3 components in
// upper case. Raises 64 for a name that breaks the name rules and 68 for a
// drive without a current directory. isPattern tells whether the last
// component holds "*" or "?".
Text resolveFileName(const Text& name, bool& isPattern);

void openChannel(const Text& name, int number, CallSite site = CallSite::current());
// openChannel for a name the run did not get from its user but from a file:
// one that the system routes to a device instead of a file raises 64 before
// anything is opened.
void openStoredNameChannel(const Text& name, int number, CallSite site = CallSite::current());
// Opens a new, empty file of that name on the channel. It is created
// exclusively: whatever stands at the name refuses the creation, so that no
// other file, link or device is ever opened in its place.
void createChannel(const Text& name, int number, CallSite site = CallSite::current());
int32_t channelLength(int number, CallSite site = CallSite::current());
int32_t channelPosition(int number, CallSite site = CallSite::current());
// Offsets outside 0 to 2,147,483,646 raise 63; the wider type lets callers pass
// an exact sum without overflow.
void seekChannel(int number, int64_t offset, CallSite site = CallSite::current());
void readBlock(int number, uint8_t* destination, int32_t count, CallSite site = CallSite::current());
void readBlock(int number, Text& text, CallSite site = CallSite::current());
// Reads as readBlock does, but only from a file, and gives false instead of
// raising where the host refuses the read or its position, or where the read
// would pass the highest position: the position is then where it was, and the
// caller reads the same bytes in steps whose failures raise as they would.
bool tryReadBlock(int number, uint8_t* destination, int32_t count);
void writeBlock(int number, const uint8_t* source, int32_t count, CallSite site = CallSite::current());
void writeBlock(int number, const Text& text, CallSite site = CallSite::current());
// Moves the position count bytes on, past the file's end, which follows it:
// the file grows by zero bytes that are not written and, where the file system
// has holes, take no room. A device is sent the zero bytes.
void extendChannel(int number, int32_t count, CallSite site = CallSite::current());
void closeChannel(int number, CallSite site = CallSite::current());
void closeAllChannels();
void deleteFile(const Text& name, CallSite site = CallSite::current());
// deleteFile for a file that createChannel is to replace: the host keeps the
// file aside until the new one is created, and where the run ends first, it
// goes back under its name.
void deleteForReplacement(const Text& name, CallSite site = CallSite::current());

// Drops the bytes read ahead, so that reads go to the files again: called
// where the run waits for the user, who may change the files meanwhile.
void forgetReadAhead();

int openChannelCount();
