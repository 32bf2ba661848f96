#include "app/Extraction.h"

#include <algorithm>
#include <vector>

#include "app/CallSites.h"
#include "app/EntryHeader.h"
#include "runtime/Channels.h"
#include "runtime/Console.h"
#include "runtime/Run.h"

bool confirmOverwrite(const Text& outputName) {
  printText(joinText(outputName, " already exists. Overwrite file (Y/N)? ", Site::QuestionText), Site::QuestionText);
  Text answer;
  while (answer.empty()) answer = pollKey(Site::QuestionKey);
  printLine(answer, Site::QuestionEcho);
  if (textEquals(answer, "n") || textEquals(answer, "N")) return false;
  closeChannel(OutputChannel, Site::QuestionClose);
  deleteForReplacement(outputName, Site::QuestionDelete);
  // A new file under the stored name, never another one that stands beside it.
  createChannel(outputName, OutputChannel, Site::QuestionCreate);
  return true;
}

void runExtraction(int32_t copyBlockSize) {
  // Made on the first entry that needs it: a run of small entries never does.
  std::vector<uint8_t> copyBuffer;

  printLine("Tarnwick Zarvo Extractor by Dovrin Taskell, Version 1, 6-Sep-2004.", Site::BannerTitle);
  printLine("Email: dovrin.taskell@zarvo.example", Site::BannerEmail);
  printLine("Site: http://www.zarvo.example/", Site::BannerSite);
  printLine("", Site::BannerGap);

  Text archiveName = commandTail();
  if (archiveName.empty()) {
    printLine("Usage: kelmbrix [file to extract]", Site::UsageLine);
    printLine("Example: kelmbrix zarvo.-0", Site::UsageExample);
    endProgram();
  }

  openChannel(archiveName, ArchiveChannel, Site::OpenArchive);
  if (channelLength(ArchiveChannel, Site::ArchiveFound) == 0) {
    printLine(joinText(joinText("Can't find ", archiveName, Site::NotFoundLine), ". Make sure you've put this",
                       Site::NotFoundLine),
              Site::NotFoundLine);
    printLine("program in your Tarnwick Zarvo directory.", Site::NotFoundHint);
    closeChannel(ArchiveChannel, Site::NotFoundClose);
    deleteFile(archiveName, Site::NotFoundDelete);
    endProgram();
  }

  EntryHeader header;
  for (int32_t archiveLength = 0;;) {
    // Nothing the run writes reaches the archive; its length is asked again
    // only where a longer archive would read on: at its end, in an entry past it.
    if (channelPosition(ArchiveChannel, Site::WalkLength) >= archiveLength) {
      archiveLength = channelLength(ArchiveChannel, Site::WalkLength);
    }
    if (channelPosition(ArchiveChannel, Site::WalkEnd) >= archiveLength) break;
    readEntryHeader(ArchiveChannel, header, Site::ReadHeader);
    if (!signatureMatches(header)) {
      printLine(joinText(archiveName, " has the wrong file format.", Site::WrongFormat), Site::WrongFormat);
      break;
    }
    Text outputName(withoutDirectoryPart(storedName(header).bytes()));
    openStoredNameChannel(outputName, OutputChannel, Site::OpenOutput);
    bool overwriteFlag = true;
    if (channelLength(OutputChannel, Site::OutputLength) > 0) {
      overwriteFlag = confirmOverwrite(outputName);
      archiveLength = 0;  // the archive may have changed while the question waited
    }
    if (overwriteFlag) {
      int32_t remaining = header.dataSize;
      // Past the archive's end the entry's bytes are zeros, which the file gets as a hole.
      if (remaining > archiveLength - channelPosition(ArchiveChannel, Site::EntryLength)) {
        archiveLength = channelLength(ArchiveChannel, Site::EntryLength);
      }
      int32_t available = std::max(0, archiveLength - channelPosition(ArchiveChannel, Site::EntryAvailable));
      int32_t missing = 0;
      if (remaining > available) {
        missing = remaining - available;
        remaining = available;
      }
      while (remaining >= CopyChunkSize) {
        // As many whole steps as a block holds, read in one; where that read
        // fails, this step alone, whose failure then raises as it would.
        int32_t count = std::min(remaining, copyBlockSize) / CopyChunkSize * CopyChunkSize;
        if (copyBuffer.size() < static_cast<size_t>(count)) {
          copyBuffer.resize(count > CopyChunkSize ? copyBlockSize : CopyChunkSize);
        }
        if (count == CopyChunkSize || !tryReadBlock(ArchiveChannel, copyBuffer.data(), count)) {
          count = CopyChunkSize;
          readBlock(ArchiveChannel, copyBuffer.data(), CopyChunkSize, Site::StepRead);
        }
        writeBlock(OutputChannel, copyBuffer.data(), count, Site::StepWrite);
        remaining -= count;
      }
      // A negative size, which no real entry has, makes this raise error 5.
      Text tailText = blanks(remaining, Site::TailText);
      readBlock(ArchiveChannel, tailText, Site::TailRead);
      writeBlock(OutputChannel, tailText, Site::TailWrite);
      extendChannel(OutputChannel, missing, Site::Extend);
      printLine(joinText(outputName, " written.", Site::Written), Site::Written);
    } else {
      seekChannel(ArchiveChannel,
                  static_cast<int64_t>(channelPosition(ArchiveChannel, Site::SkipEntry)) + header.dataSize,
                  Site::SkipEntry);
    }
    closeChannel(OutputChannel, Site::CloseOutput);
  }
  closeChannel(ArchiveChannel, Site::CloseArchive);
  endProgram();
}
