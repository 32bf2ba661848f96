// replace: new data for every entry stored under a name, every other byte of
// the archive as it was.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "format/EntryFormat.h"
#include "format/Cp437.h"
#include "format/DosNames.h"
#include "kelmpack/ArchiveFile.h"
#include "kelmpack/Commands.h"
#include "kelmpack/LookedAtFile.h"
#include "kelmpack/Messages.h"
#include "kelmpack/Replacement.h"
#include "kelmpack/Unicode.h"

namespace fs = std::filesystem;

namespace {

// The file to store, opened once for every entry it replaces, so that each
// gets the same file, and taken only when it is the very file looked at,
// still a regular file: another program may have put another file at its
// name since. On a POSIX system it is opened without waiting, as a FIFO put
// there would hold the run for ever.
std::FILE* openStoredFile(const std::string& file, const FileFacts& looked, std::string& why) {
#ifdef _WIN32
  std::FILE* in = openFile(file, "rb");
  if (!in) {
    why = file + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!isFileLookedAt(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in))), looked.device, looked.node, file, why)) {
    std::fclose(in);
    return nullptr;
  }
#else
  int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) {
    why = file + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!isFileLookedAt(descriptor, looked.device, looked.node, file, why)) {
    ::close(descriptor);
    return nullptr;
  }
  std::FILE* in = ::fdopen(descriptor, "rb");
  if (!in) {
    why = file + ": " + std::strerror(errno);
    ::close(descriptor);
  }
#endif
  return in;
}

// Where an entry's header and its data, as far as the archive holds them, end.
int64_t spanEnd(const EntrySpan& span, int64_t length) {
  return std::min<int64_t>(span.offset + EntryHeaderSize, length) + span.available;
}

// The span's header with another data size; its other bytes as they were.
void encodeWithSize(const EntrySpan& span, int32_t dataSize, uint8_t (&bytes)[EntryHeaderSize]) {
  EntryHeader header;
  decodeEntryHeader(span.header, header);
  header.dataSize = dataSize;
  encodeEntryHeader(header, bytes);
}

}  // namespace

int replaceEntries(const std::string& archivePath, const std::string& name, const std::string& file) {
  FileFacts looked;
  std::string why;
  bool seen = false;
  {
    FilesFolder folder;
    seen = lookAt(file, folder, looked, why);
  }
  if (!seen || !looked.regular) {
    complain(file + ": " + (seen ? "not a regular file" : why));
    return ExitUsage;
  }
  int64_t size = looked.size;
  if (size > LargestArchiveLength) {
    complain(file + ": 2 GiB or larger, more than an entry can hold");
    return ExitUsage;
  }

  ArchiveFile archive;
  if (!openArchiveFile(archivePath, archive, why)) {
    complain(archivePath + ": " + why);
    return ExitProblem;
  }
  std::vector<EntrySpan> spans;
  if (!entrySpans(sourceOf(archive), spans)) {
    complain(archivePath + ": cannot be read");
    closeArchiveFile(archive);
    return ExitProblem;
  }
  std::string wanted;
  std::vector<EntrySpan> matches;
  if (utf8ToCp437(name, wanted)) {
    for (const EntrySpan& span : spans) {
      EntryHeader header;
      decodeEntryHeader(span.header, header);
      if (upperCaseLetters(storedNameBytes(header)) == upperCaseLetters(wanted)) matches.push_back(span);
    }
  }
  if (matches.empty()) {
    complain(archivePath + ": no entry is stored under the name " + name + "; the archive is left as it was");
    closeArchiveFile(archive);
    return ExitProblem;
  }
  int64_t newLength = archive.length;
  for (const EntrySpan& span : matches) newLength += EntryHeaderSize + size - (spanEnd(span, archive.length) - span.offset);
  if (newLength > LargestArchiveLength) {
    complain(archivePath + ": would be larger than the 2147483647 bytes that kelmbrix reads");
    closeArchiveFile(archive);
    return ExitUsage;
  }

  Replacement replacement;
  bool done = beginReplacement(pathOf(archivePath), replacement, why);
  Progress progress = startProgress("writing " + archivePath, newLength);
  int64_t written = 0;
  int64_t position = 0;
  // The archive's bytes from position up to offset, unchanged.
  auto keep = [&](int64_t offset) {
    if (!seekArchiveFile(archive, position)) {
      why = archivePath + ": cannot be read";
      return false;
    }
    return copyIntoReplacement(replacement, archive.file, archivePath, offset - position, progress, written, why);
  };
  std::FILE* in = done ? openStoredFile(file, looked, why) : nullptr;
  done = done && in;
  for (const EntrySpan& span : matches) {
    if (!done) break;
    uint8_t header[EntryHeaderSize];
    encodeWithSize(span, static_cast<int32_t>(size), header);
    done = keep(span.offset) && writeReplacement(replacement, header, sizeof header, why);
    if (done && std::fseek(in, 0, SEEK_SET) != 0) {
      why = file + ": " + std::strerror(errno);
      done = false;
    }
    done = done && copyWholeFileIntoReplacement(replacement, in, file, size, progress, written, why);
    position = spanEnd(span, archive.length);
  }
  if (in) std::fclose(in);
  done = done && keep(archive.length);
  endProgress(progress);
  closeArchiveFile(archive);
  if (done) {
    done = commitReplacement(replacement, why);
  } else if (replacement.file) {
    abandonReplacement(replacement);
  }
  if (!done) {
    complain(why + "; " + archivePath + " is left as it was");
    return ExitProblem;
  }
  return ExitSuccess;
}
