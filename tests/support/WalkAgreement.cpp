#include "support/WalkAgreement.h"

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "format/Cp437.h"
#include "kelmpack/Report.h"
#include "runtime/Run.h"
#include "support/MemoryRun.h"
#include "support/ProgramUnderTest.h"

namespace {

using FileContents = std::map<std::string, std::vector<uint8_t>>;
using Json = nlohmann::json;

// The archive lies in the current directory, below the root, so that ".."
// names a directory like any other.
const std::string Directory = "C:\\GAMES\\ZARVO\\";
const std::string ArchiveName = "C:\\GAMES\\ZARVO\\ZARVO.-0";

constexpr int64_t MaxBytesCompared = 1 << 24;

void setUpFolder(MemoryHost& host, const std::vector<uint8_t>& archive, bool windowsDevices) {
  host.windowsDevices = windowsDevices;
  host.addDirectory("C:\\GAMES\\ZARVO");
  host.currentDirectoryName = "GAMES\\ZARVO";
  host.addFile(ArchiveName, archive);
  host.tail = "ZARVO.-0";
}

// What kelmbrix prints, according to the prediction.
std::string predictedOutput(const std::vector<WalkEntry>& entries, const WalkStop& stop) {
  std::string output = RedirectedBanner;
  for (const WalkEntry& entry : entries) {
    if (entry.asked) output += entry.outputName + " already exists. Overwrite file (Y/N)? y\r\n";
    if (entry.written) output += entry.outputName + " written.\r\n";
  }
  if (stop.reason == StopReason::WrongFormat) output += "ZARVO.-0 has the wrong file format.\r\n";
  if (stop.reason == StopReason::Error) {
    output += "\r\n" + std::string(errorMessage(static_cast<RunTimeError>(stop.error))) + " in module KELMBRIX at address ";
  }
  return output;
}

// The files the JSON listing says the run leaves, by name, and where it and
// the walk differ.
FileContents filesOfListing(const std::vector<uint8_t>& archive, const Json& listing,
                            const std::vector<WalkEntry>& entries, std::vector<std::string>& problems) {
  FileContents files;
  const Json& listed = listing["entries"];
  if (listed.size() != entries.size()) problems.push_back("the JSON listing has another number of entries");
  std::map<int64_t, int64_t> available;  // entry offset -> its data bytes in the archive
  for (size_t i = 0; i < listed.size() && i < entries.size(); ++i) {
    const WalkEntry& entry = entries[i];
    const Json& item = listed[i];
    if (item["offset"] != entry.offset || item["size"] != entry.dataSize || item["available"] != entry.available ||
        item["stored_name"] != cp437ToUtf8(entry.storedName) || item["asked"] != entry.asked ||
        item["output_name"].is_null() == entry.written ||
        item["replaces"] != (entry.earlier >= 0 ? Json(entry.earlier) : Json(nullptr))) {
      problems.push_back("the JSON listing's entry at " + std::to_string(entry.offset) + " is not the walk's");
    }
    available[entry.offset] = entry.available;
  }
  for (const Json& file : listing["files"]) {
    std::string name;
    if (!utf8ToCp437(file["name"].get<std::string>(), name)) problems.push_back("a file's name is not code page 437");
    int64_t offset = file["entry"];
    std::vector<uint8_t> content;
    if (file["file"] == "written") {
      auto data = archive.begin() + offset + EntryHeaderSize;
      content.assign(data, data + available[offset]);
      content.resize(file["size"].get<size_t>(), 0);
    } else if (file["file"] != "emptied" || file["size"] != 0) {
      problems.push_back("the file " + name + " is left neither written nor emptied");
    }
    files[name] = content;
  }
  return files;
}

// The archive's bytes as the walk reads them.
ArchiveSource sourceOfBytes(const std::vector<uint8_t>& archive) {
  ArchiveSource source;
  source.length = static_cast<int64_t>(archive.size());
  source.read = [&archive](int64_t offset, uint8_t* bytes, size_t count) {
    std::memcpy(bytes, archive.data() + offset, count);
    return true;
  };
  return source;
}

// The archive's folder laid out on the host, as the walk assumes it.
AssumedFolder folderOf(MemoryHost& folderHost, const std::vector<uint8_t>& archive, bool windowsDevices) {
  setUpFolder(folderHost, archive, windowsDevices);
  AssumedFolder folder;
  folder.files = &folderHost;
  folder.haveArchive = folderHost.identifyName(ArchiveName, folder.archive).done();
  return folder;
}

}  // namespace

std::vector<std::string> walkDisagreements(const std::vector<uint8_t>& archive, bool windowsDevices) {
  std::vector<std::string> problems;
  ArchiveSource source = sourceOfBytes(archive);
  MemoryHost folderHost;
  AssumedFolder folder = folderOf(folderHost, archive, windowsDevices);

  std::vector<WalkEntry> entries;
  std::string json;
  std::string text;
  std::string report;
  WrittenFiles written;
  appendJsonStart(json, "/games/zarvo", "C:\\GAMES\\ZARVO");
  appendTextHeading(text);
  WalkStop stop = predictExtraction(source, folder, written, [&](const WalkEntry& entry) {
    appendJsonEntry(json, entry, entries.empty());
    appendTextEntry(text, entry);
    appendEntryProblems(report, entry);
    entries.push_back(entry);
  });
  appendJsonStop(json, stop);
  for (size_t i = 0; i < written.size(); ++i) appendJsonFile(json, written[i], i == 0);
  appendJsonEnd(json);
  appendTextStop(text, stop);
  appendStopProblems(report, stop, source.length, !entries.empty());
  Json listing = Json::parse(json, nullptr, false);
  if (listing.is_discarded()) return {"the JSON listing does not read:\n" + json};

  // The in-memory host holds every zero it fills in; runs that would make it
  // hold more than this are not held against the prediction.
  int64_t bytesWritten = 0;
  for (const WalkEntry& entry : entries) bytesWritten += entry.written ? entry.dataSize : 0;
  if (bytesWritten > MaxBytesCompared) return problems;

  MemoryHost host;
  setUpFolder(host, archive, windowsDevices);
  host.input.assign(entries.size() + 1, 'y');
  RunOutcome outcome = runProgram(host);
  if (!outcome.exited || outcome.status != 0) problems.push_back("kelmbrix did not end normally");

  std::string expectedOutput = predictedOutput(entries, stop);
  // An error report goes on with the address of the failing call.
  std::string output = stop.reason == StopReason::Error ? host.output.substr(0, expectedOutput.size()) : host.output;
  if (output != expectedOutput) {
    problems.push_back("kelmbrix printed\n" + host.output + "\nbut the prediction is\n" + expectedOutput);
  }
  FileContents expectedFiles = filesOfListing(archive, listing, entries, problems);
  expectedFiles["ZARVO.-0"] = archive;
  FileContents files;
  for (const std::string& name : host.fileNames()) {
    if (name.rfind(Directory, 0) == 0) files[name.substr(Directory.size())] = host.file(name)->data;
  }
  for (const auto& [name, content] : files) {
    auto found = expectedFiles.find(name);
    if (found == expectedFiles.end()) {
      problems.push_back("kelmbrix left " + name + ", which the listing does not have");
    } else if (found->second != content) {
      problems.push_back("kelmbrix left other bytes in " + name + " than the listing says");
    }
  }
  for (const auto& [name, content] : expectedFiles) {
    if (!files.count(name)) problems.push_back("kelmbrix did not leave " + name);
  }
  return problems;
}

WalkStop predictInMemoryFolder(const std::vector<uint8_t>& archive, bool windowsDevices,
                               std::vector<WalkEntry>& entries) {
  ArchiveSource source = sourceOfBytes(archive);
  MemoryHost folderHost;
  AssumedFolder folder = folderOf(folderHost, archive, windowsDevices);
  WrittenFiles files;
  entries.clear();
  return predictExtraction(source, folder, files, [&entries](const WalkEntry& entry) { entries.push_back(entry); });
}
