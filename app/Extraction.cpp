#include "app/Extraction.h"

#include <algorithm>
#include <vector>

#include "archive/EntryHeader.h"
#include "runtime/Channels.h"
#include "runtime/Console.h"
#include "runtime/Termination.h"

bool confirmOverwrite(const Text& outputName) {
  printText(joinText(outputName, " already exists. Overwrite file (Y/N)? "));
  Text answer;
  while (answer.empty()) answer = pollKey();
  printLine(answer);
  if (textEquals(answer, "n") || textEquals(answer, "N")) return false;
  closeChannel(OutputChannel);
  deleteFile(outputName);
  // A new file under the stored name, never another one that stands beside it.
  createChannel(outputName, OutputChannel);
  return true;
}

void runExtraction(int32_t copyBlockSize) {
  std::vector<uint8_t> copyBuffer(CopyChunkSize);

  printLine("Tarnwick Zarvo Extractor by Dovrin Taskell, Version 1, 6-Sep-2004.");
  printLine("Email: dovrin.taskell@zarvo.example");
  printLine("Site: http://www.zarvo.example/");
  printLine("");

  Text archiveName = commandTail();
  if (archiveName.empty()) {
    printLine("Usage: kelmbrix [file to extract]");
    printLine("Example: kelmbrix zarvo.-0");
    endProgram();
  }

  openChannel(archiveName, ArchiveChannel);
  if (channelLength(ArchiveChannel) == 0) {
    printLine(joinText(joinText("Can't find ", archiveName), ". Make sure you've put this"));
    printLine("program in your Tarnwick Zarvo directory.");
    closeChannel(ArchiveChannel);
    deleteFile(archiveName);
    endProgram();
  }

  EntryHeader header;
  for (int32_t archiveLength = 0;;) {
    // Nothing the run writes reaches the archive; its length is asked again
    // only where a longer archive would read on: at its end, in an entry past it.
    if (channelPosition(ArchiveChannel) >= archiveLength) archiveLength = channelLength(ArchiveChannel);
    if (channelPosition(ArchiveChannel) >= archiveLength) break;
    readEntryHeader(ArchiveChannel, header);
    if (!signatureMatches(header)) {
      printLine(joinText(archiveName, " has the wrong file format."));
      break;
    }
    Text outputName(withoutDirectoryPart(storedName(header).bytes()));
    openStoredNameChannel(outputName, OutputChannel);
    bool overwriteFlag = true;
    if (channelLength(OutputChannel) > 0) {
      overwriteFlag = confirmOverwrite(outputName);
      archiveLength = 0;  // the archive may have changed while the question waited
    }
    if (overwriteFlag) {
      int32_t remaining = header.dataSize;
      // Past the archive's end the entry's bytes are zeros, which the file gets as a hole.
      if (remaining > archiveLength - channelPosition(ArchiveChannel)) archiveLength = channelLength(ArchiveChannel);
      int32_t available = std::max(0, archiveLength - channelPosition(ArchiveChannel));
      int32_t missing = 0;
      if (remaining > available) {
        missing = remaining - available;
        remaining = available;
      }
      while (remaining >= CopyChunkSize) {
        // As many whole steps as a block holds, read in one; where that read
        // fails, this step alone, whose failure then raises as it would.
        int32_t count = std::min(remaining, copyBlockSize) / CopyChunkSize * CopyChunkSize;
        if (count > CopyChunkSize && copyBuffer.size() < static_cast<size_t>(count)) copyBuffer.resize(copyBlockSize);
        if (count == CopyChunkSize || !tryReadBlock(ArchiveChannel, copyBuffer.data(), count)) {
          count = CopyChunkSize;
          readBlock(ArchiveChannel, copyBuffer.data(), CopyChunkSize);
        }
        writeBlock(OutputChannel, copyBuffer.data(), count);
        remaining -= count;
      }
      // A negative size, which no real entry has, makes this raise error 5.
      Text tailText = blanks(remaining);
      readBlock(ArchiveChannel, tailText);
      writeBlock(OutputChannel, tailText);
      extendChannel(OutputChannel, missing);
      printLine(joinText(outputName, " written."));
    } else {
      seekChannel(ArchiveChannel, static_cast<int64_t>(channelPosition(ArchiveChannel)) + header.dataSize);
    }
    closeChannel(OutputChannel);
  }
  closeChannel(ArchiveChannel);
  endProgram();
}
