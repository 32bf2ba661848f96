#include "app/Extraction.h"

#include <vector>

#include "archive/EntryHeader.h"
#include "runtime/Channels.h"
#include "runtime/Console.h"
#include "runtime/Termination.h"

namespace {

// The stored name without any drive or directory part, so that every output
// file lands in the current directory.
Text withoutDirectory(const Text& name) {
  int32_t start = 0;
  for (int32_t i = 0; i < name.length(); ++i) {
    if (name[i] == ':' || name[i] == '\\' || name[i] == '/') start = i + 1;
  }
  return Text(name.bytes().substr(static_cast<size_t>(start)));
}

}  // namespace

bool confirmOverwrite(const Text& outputName) {
  printText(joinText(outputName, " already exists. Overwrite file (Y/N)? "));
  Text answer;
  while (answer.empty()) answer = pollKey();
  printLine(answer);
  if (textEquals(answer, "n") || textEquals(answer, "N")) return false;
  closeChannel(OutputChannel);
  deleteFile(outputName);
  openChannel(outputName, OutputChannel);
  return true;
}

void runExtraction() {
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
  while (channelPosition(ArchiveChannel) < channelLength(ArchiveChannel)) {
    readEntryHeader(ArchiveChannel, header);
    if (!signatureMatches(header)) {
      printLine(joinText(archiveName, " has the wrong file format."));
      break;
    }
    Text outputName = withoutDirectory(storedName(header));
    openChannel(outputName, OutputChannel);
    bool overwriteFlag = true;
    if (channelLength(OutputChannel) > 0) overwriteFlag = confirmOverwrite(outputName);
    if (overwriteFlag) {
      int32_t remaining = header.dataSize;
      while (remaining >= CopyChunkSize) {
        readBlock(ArchiveChannel, copyBuffer.data(), CopyChunkSize);
        writeBlock(OutputChannel, copyBuffer.data(), CopyChunkSize);
        remaining -= CopyChunkSize;
      }
      // A negative size, which no real entry has, makes this raise error 5.
      Text tailText = blanks(remaining);
      readBlock(ArchiveChannel, tailText);
      writeBlock(OutputChannel, tailText);
      printLine(joinText(outputName, " written."));
    } else {
      seekChannel(ArchiveChannel, static_cast<int64_t>(channelPosition(ArchiveChannel)) + header.dataSize);
    }
    closeChannel(OutputChannel);
  }
  closeChannel(ArchiveChannel);
  endProgram();
}
