#include "app/EntryHeader.h"

#include "runtime/Channels.h"

void readEntryHeader(int channel, EntryHeader& header, CallSite site) {
  noteCallSite(site);
  uint8_t bytes[EntryHeaderSize];
  // The header reader's one call that can fail, at its fixed address.
  readBlock(channel, bytes, EntryHeaderSize, CallSite{2, 0x0008});
  decodeEntryHeader(bytes, header);
}

Text storedName(const EntryHeader& header) { return Text(storedNameBytes(header)); }
