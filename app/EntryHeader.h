// The entry header as the extraction reads it: from the archive's channel.
#pragma once

#include "format/EntryFormat.h"
#include "runtime/Raise.h"
#include "runtime/Text.h"

// Reads the next 22 bytes of the channel; bytes past the end of the file read as zero.
void readEntryHeader(int channel, EntryHeader& header, CallSite site = CallSite::current());
// The first nameLength bytes of the name field, all 12 when nameLength is larger.
Text storedName(const EntryHeader& header);
