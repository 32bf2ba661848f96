#include "archive/EntryHeader.h"

#include "runtime/Channels.h"

void readEntryHeader(int channel, EntryHeader& header, CallSite site) {
  noteCallSite(site);
  uint8_t bytes[EntryHeaderSize];
  readBlock(channel, bytes, EntryHeaderSize);
  decodeEntryHeader(bytes, header);
}

Text storedName(const EntryHeader& header) { return Text(storedNameBytes(header)); }
