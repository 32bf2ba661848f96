// create: a new archive of the given files, each stored under the name that
// kelmbrix gives it back under.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <system_error>

#include "format/EntryFormat.h"
#include "format/Cp437.h"
#include "format/DosNames.h"
#include "kelmpack/Commands.h"
#include "kelmpack/LookedAtFile.h"
#include "kelmpack/Messages.h"
#include "kelmpack/Parallel.h"
#include "kelmpack/Replacement.h"
#include "kelmpack/Unicode.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

bool isTheArchive(const std::string& file, const FileFacts& facts, const std::string& archive,
                  const FileFacts& archiveFacts) {
#ifdef _WIN32
  (void)facts;
  (void)archiveFacts;
  std::error_code error;
  return fs::equivalent(pathOf(file), pathOf(archive), error);
#else
  (void)file;
  (void)archive;
  return facts.device == archiveFacts.device && facts.node == archiveFacts.node;
#endif
}

struct Member {
  std::string path;
  std::string name;  // code page 437
  int64_t size = 0;
  uint64_t device = 0;  // the file looked at, which the one read must be
  uint64_t node = 0;
};

// The members, or a usage error with its message.
bool membersOf(const std::string& archive, const std::vector<std::string>& files, bool archiveExists,
               std::vector<Member>& members) {
  std::set<std::string> names;
  int64_t total = 0;
  FileFacts archiveFacts;
  std::string ignored;
  {
    FilesFolder folder;
    archiveExists = archiveExists && lookAt(archive, folder, archiveFacts, ignored);
  }
  // A look changes nothing, so the files are looked at all at once and
  // judged after in order, as one look after another would judge them.
  struct Look {
    FileFacts facts;
    bool seen = false;
    std::string why;
  };
  std::vector<Look> looks(files.size());
  inParallel(files.size(), [&files, &looks](size_t begin, size_t end) {
    FilesFolder folder;
    for (size_t index = begin; index < end; ++index) {
      looks[index].seen = lookAt(files[index], folder, looks[index].facts, looks[index].why);
    }
  });
  members.reserve(files.size());
  for (size_t index = 0; index < files.size(); ++index) {
    const std::string& file = files[index];
    Member member;
    member.path = file;
    const FileFacts& facts = looks[index].facts;
    const std::string& why = looks[index].why;
    if (!looks[index].seen || !facts.regular) {
      complain(file + ": " + (why.empty() ? "not a regular file" : why));
      return false;
    }
    if (archiveExists && isTheArchive(file, facts, archive, archiveFacts)) {
      complain(file + ": is the archive itself");
      return false;
    }
    std::string shown = nameOf(pathOf(file).filename());
    if (!utf8ToCp437(shown, member.name) || !isWrittenUnchanged(member.name = upperCaseLetters(member.name))) {
      complain(file + ": kelmbrix does not write the name \"" + shown +
               "\" unchanged: it takes up to 8 characters, a dot and up to 3 more, of those DOS accepts");
      return false;
    }
    if (isWindowsDeviceName(member.name)) {
      complain(file + ": " + cp437ToUtf8(member.name) +
               " names a device on Windows: kelmbrix.exe stops there with run-time error 64 (Bad file name)");
      return false;
    }
    if (!names.insert(member.name).second) {
      complain(file + ": a second file of the name " + cp437ToUtf8(member.name));
      return false;
    }
    member.size = facts.size;
    member.device = facts.device;
    member.node = facts.node;
    if (member.size > LargestArchiveLength) {
      complain(file + ": 2 GiB or larger, more than an entry can hold");
      return false;
    }
    total += EntryHeaderSize + member.size;
    members.push_back(std::move(member));
  }
  if (total > LargestArchiveLength) {
    complain(archive + ": would be larger than the 2147483647 bytes that kelmbrix reads");
    return false;
  }
  return true;
}

// Appends the names in a list, one a line ("-": standard input); a line end
// may be CR LF, empty lines name nothing, and a byte order mark before the
// first name, as Windows editors write one, is no part of it. False with a
// message when the list cannot be read.
bool readNameList(const std::string& nameList, std::vector<std::string>& files) {
  bool standardInput = nameList == "-";
  std::FILE* list = standardInput ? stdin : openFile(nameList, "rb");
  if (!list) {
    complain(nameList + ": " + std::strerror(errno));
    return false;
  }
  std::string text;
  std::vector<char> block(1 << 16);
  for (size_t got; (got = std::fread(block.data(), 1, block.size(), list)) > 0;) text.append(block.data(), got);
  bool read = !std::ferror(list);
  int reason = errno;
  if (!standardInput) std::fclose(list);
  if (!read) {
    complain((standardInput ? std::string("standard input") : nameList) + ": " + std::strerror(reason));
    return false;
  }
  std::string_view rest = text;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  while (!rest.empty()) {
    size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) files.emplace_back(line);
  }
  return true;
}

constexpr int64_t SmallFileSize = 1 << 20;
// The most small files, and bytes of them, read at once.
constexpr size_t BatchFiles = 4096;
constexpr size_t BatchBytes = 16 << 20;

#ifdef _WIN32
// Opens a member for reading: the very file looked at, still a file on a
// disk. Another program may have put another file at its name since.
std::FILE* openMember(const Member& member, std::string& why) {
  std::FILE* in = openFile(member.path, "rb");
  if (!in) {
    why = member.path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (isFileLookedAt(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in))), member.device, member.node, member.path,
                     why)) {
    return in;
  }
  std::fclose(in);
  return nullptr;
}
#else
// Opens a member for reading: the very file looked at, still a regular file.
// Another program may have put anything at its name since; a FIFO would
// hold the open for ever without O_NONBLOCK, which a regular file ignores.
int openMember(const Member& member, FilesFolder& folder, std::string& why) {
  const char* name = nullptr;
  int from = reachFrom(folder, member.path, name);
  int in = ::openat(from, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) {
    why = member.path + ": " + std::strerror(errno);
    return -1;
  }
  if (isFileLookedAt(in, member.device, member.node, member.path, why)) return in;
  ::close(in);
  return -1;
}
#endif

// Reads a file of at most SmallFileSize bytes whole into bytes, which has
// room for one more: exactly the size looked at before, else it changed
// while it was packed. A read that stops short of what it asked for has met
// the file's end, so most files take one read.
bool readSmallFile(const Member& member, FilesFolder& folder, uint8_t* bytes, std::string& why) {
  size_t wanted = static_cast<size_t>(member.size) + 1;  // one more shows a file that has grown
#ifdef _WIN32
  (void)folder;
  std::FILE* in = openMember(member, why);
  if (!in) return false;
  size_t got = std::fread(bytes, 1, wanted, in);
  bool failed = std::ferror(in);
  int error = errno;
  std::fclose(in);
#else
  int in = openMember(member, folder, why);
  if (in < 0) return false;
  size_t got = 0;
  bool failed = false;
  while (got < wanted) {
    size_t asked = wanted - got;
    ssize_t read = ::read(in, bytes + got, asked);
    if (read < 0 && errno == EINTR) continue;
    failed = read < 0;
    if (read <= 0) break;
    got += static_cast<size_t>(read);
    if (static_cast<size_t>(read) < asked && got >= static_cast<size_t>(member.size)) break;
  }
  int error = errno;
  ::close(in);
#endif
  if (failed) {
    why = member.path + ": " + std::strerror(error);
  } else if (got < static_cast<size_t>(member.size)) {
    why = member.path + ": shorter than it was";
  } else if (got > static_cast<size_t>(member.size)) {
    why = member.path + ": changed while it was packed: longer than it was";
  }
  return !failed && got == static_cast<size_t>(member.size);
}

void encodeMemberHeader(const Member& member, uint8_t (&bytes)[EntryHeaderSize]) {
  EntryHeader header;
  header.signatureLength = 4;
  std::memcpy(header.signature, EntrySignature, sizeof header.signature);
  header.nameLength = static_cast<uint8_t>(member.name.size());
  std::memset(header.name, ' ', sizeof header.name);
  std::memcpy(header.name, member.name.data(), member.name.size());
  header.dataSize = static_cast<int32_t>(member.size);
  encodeEntryHeader(header, bytes);
}

}  // namespace

int createArchive(const std::string& archive, std::vector<std::string> files, const std::string& nameList, bool force) {
  if (!nameList.empty() && !readNameList(nameList, files)) return ExitUsage;
  if (files.empty()) {
    complainOfUsage("no FILE to store");
    return ExitUsage;
  }
  std::error_code error;
  bool archiveExists = fs::exists(fs::symlink_status(pathOf(archive), error));
  if (archiveExists && !force) {
    complain(archive + ": exists already; --force replaces it");
    return ExitUsage;
  }
  std::vector<Member> members;
  if (!membersOf(archive, files, archiveExists, members)) return ExitUsage;

  int64_t total = 0;
  for (const Member& member : members) total += EntryHeaderSize + member.size;
  std::string unchanged = archiveExists ? "; " + archive + " is left as it was" : "; no archive is written";
  Replacement replacement;
  std::string why;
  if (!beginReplacement(pathOf(archive), replacement, why)) {
    complain(why + unchanged);
    return ExitProblem;
  }
  // Small files, the many of a mod, take one read each and go out in writes
  // of 64 KiB. The output buffer outlives the stream, which is closed below.
  std::unique_ptr<char[]> outputBuffer = std::make_unique<char[]>(1 << 16);
  std::setvbuf(replacement.file, outputBuffer.get(), _IOFBF, 1 << 16);
  Progress progress = startProgress("writing " + archive, total);
  int64_t done = 0;
  auto fail = [&](const std::string& reason) {
    endProgress(progress);
    abandonReplacement(replacement);
    complain(reason + unchanged);
    return ExitProblem;
  };
  // The small files that come next are read at once into one buffer, each
  // after the room of the one before and one byte more; reading has no
  // effect, so they are then written, and their failures met, in order, as
  // one file after another would meet them.
  std::vector<uint8_t> batch;
  std::vector<size_t> places;
  std::vector<char> read;
  std::vector<std::string> whys;
  for (size_t next = 0; next < members.size();) {
    size_t end = next;
    size_t room = 0;
    while (end < members.size() && end - next < BatchFiles && members[end].size <= SmallFileSize &&
           (end == next || room + static_cast<size_t>(members[end].size) + 1 <= BatchBytes)) {
      room += static_cast<size_t>(members[end].size) + 1;
      ++end;
    }
    if (end == next) {
      const Member& member = members[next++];
      uint8_t header[EntryHeaderSize];
      encodeMemberHeader(member, header);
#ifdef _WIN32
      std::FILE* in = openMember(member, why);
#else
      FilesFolder folder;
      int descriptor = openMember(member, folder, why);
      std::FILE* in = descriptor >= 0 ? ::fdopen(descriptor, "rb") : nullptr;
      if (descriptor >= 0 && !in) {
        why = member.path + ": " + std::strerror(errno);
        ::close(descriptor);
      }
#endif
      bool copied = in && writeReplacement(replacement, header, sizeof header, why) &&
                    copyWholeFileIntoReplacement(replacement, in, member.path, member.size, progress, done, why);
      if (in) std::fclose(in);
      if (!copied) return fail(why);
      continue;
    }
    size_t count = end - next;
    batch.resize(std::max(batch.size(), room));
    places.assign(count, 0);
    for (size_t index = 1; index < count; ++index) {
      places[index] = places[index - 1] + static_cast<size_t>(members[next + index - 1].size) + 1;
    }
    read.assign(count, 0);
    whys.assign(count, std::string());
    try {
      inParallel(count, [&](size_t begin, size_t stop) {
        FilesFolder folder;
        for (size_t index = begin; index < stop; ++index) {
          read[index] = readSmallFile(members[next + index], folder, batch.data() + places[index], whys[index]);
        }
      });
    } catch (const std::bad_alloc&) {
      return fail("out of memory");
    }
    for (size_t index = 0; index < count; ++index) {
      const Member& member = members[next + index];
      uint8_t header[EntryHeaderSize];
      encodeMemberHeader(member, header);
      why = whys[index];
      bool copied = read[index] && writeReplacement(replacement, header, sizeof header, why) &&
                    writeReplacement(replacement, batch.data() + places[index], static_cast<size_t>(member.size), why);
      done += member.size;
      showProgress(progress, done);
      if (!copied) return fail(why);
    }
    next = end;
  }
  endProgress(progress);
  if (!commitReplacement(replacement, why)) {
    complain(why + unchanged);
    return ExitProblem;
  }
  return ExitSuccess;
}
