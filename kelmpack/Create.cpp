// create: a new archive of the given files, each stored under the name that
// kelmbrix gives it back under.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "archive/EntryFormat.h"
#include "host/Cp437.h"
#include "host/DosNames.h"
#include "kelmpack/Commands.h"
#include "kelmpack/Replacement.h"
#include "kelmpack/Unicode.h"

namespace fs = std::filesystem;

namespace {

struct Member {
  std::string path;
  std::string name;  // code page 437
  int64_t size = 0;
};

// A file's base name, a to z in upper case, in code page 437.
bool storedNameOf(const std::string& path, std::string& name) {
  if (!utf8ToCp437(nameOf(pathOf(path).filename()), name)) return false;
  name = upperCaseLetters(name);
  return true;
}

// The members, or a usage error with its message.
bool membersOf(const std::string& archive, const std::vector<std::string>& files, bool archiveExists,
               std::vector<Member>& members) {
  std::set<std::string> names;
  int64_t total = 0;
  for (const std::string& file : files) {
    Member member;
    member.path = file;
    std::error_code error;
    fs::file_status status = fs::status(pathOf(file), error);
    if (error || !fs::is_regular_file(status)) {
      complain(file + ": " + (error ? error.message() : "not a regular file"));
      return false;
    }
    if (archiveExists && fs::equivalent(pathOf(file), pathOf(archive), error)) {
      complain(file + ": is the archive itself");
      return false;
    }
    std::string shown = nameOf(pathOf(file).filename());
    if (!storedNameOf(file, member.name) || !isWrittenUnchanged(member.name)) {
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
    member.size = static_cast<int64_t>(fs::file_size(pathOf(file), error));
    if (error || member.size > LargestArchiveLength) {
      complain(file + ": " + (error ? error.message() : "2 GiB or larger, more than an entry can hold"));
      return false;
    }
    total += EntryHeaderSize + member.size;
    members.push_back(member);
  }
  if (total > LargestArchiveLength) {
    complain(archive + ": would be larger than the 2147483647 bytes that kelmbrix reads");
    return false;
  }
  return true;
}

// Appends the names in a list, one a line ("-": standard input); a line end
// may be CR LF, empty lines name nothing. False with a message when the list
// cannot be read.
bool readNameList(const std::string& nameList, std::vector<std::string>& files) {
  bool standardInput = nameList == "-";
  std::FILE* list = standardInput ? stdin : openFile(nameList, "rb");
  if (!list) {
    complain(nameList + ": " + std::strerror(errno));
    return false;
  }
  std::string line;
  for (int c; (c = std::getc(list)) != EOF || !line.empty();) {
    if (c != '\n' && c != EOF) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) files.push_back(line);
    line.clear();
    if (c == EOF) break;
  }
  bool read = !std::ferror(list);
  int reason = errno;
  if (!standardInput) std::fclose(list);
  if (!read) complain((standardInput ? std::string("standard input") : nameList) + ": " + std::strerror(reason));
  return read;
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
    complain("no FILE to store\nRun with --help for more information.");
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
  Progress progress = startProgress("writing " + archive, total);
  int64_t done = 0;
  for (const Member& member : members) {
    uint8_t header[EntryHeaderSize];
    encodeMemberHeader(member, header);
    std::FILE* in = openFile(member.path, "rb");
    bool copied = in && writeReplacement(replacement, header, sizeof header, why) &&
                  copyWholeFileIntoReplacement(replacement, in, member.path, member.size, progress, done, why);
    if (!in) why = member.path + ": " + std::strerror(errno);
    if (in) std::fclose(in);
    if (!copied) {
      endProgress(progress);
      abandonReplacement(replacement);
      complain(why + unchanged);
      return ExitProblem;
    }
  }
  endProgress(progress);
  if (!commitReplacement(replacement, why)) {
    complain(why + unchanged);
    return ExitProblem;
  }
  return ExitSuccess;
}
