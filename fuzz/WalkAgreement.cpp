#include "fuzz/WalkAgreement.h"

#include <cstring>
#include <map>

#include "host/memory/MemoryRun.h"
#include "kelmpack/Report.h"
#include "runtime/Termination.h"

namespace {

using FileContents = std::map<std::string, std::vector<uint8_t>>;

// Below the root, so that ".." names a directory like any other.
const std::string Directory = "C:\\GAMES\\ZARVO\\";

constexpr int64_t MaxBytesCompared = 1 << 24;

// The files the prediction leaves in the directory, by name, and what kelmbrix prints.
void predictedRun(const std::vector<uint8_t>& archive, const std::vector<WalkEntry>& entries, const WalkStop& stop,
                  FileContents& files, std::string& output) {
  output = bannerOutput();
  for (const WalkEntry& entry : entries) {
    if (entry.asked) output += entry.outputName + " already exists. Overwrite file (Y/N)? y\r\n";
    std::string name = lastComponent(entry.resolvedName);
    if (entry.written) {
      output += entry.outputName + " written.\r\n";
      auto data = archive.begin() + entry.offset + EntryHeaderSize;
      std::vector<uint8_t> content(data, data + entry.available);
      content.resize(static_cast<size_t>(entry.dataSize), 0);
      files[name] = content;
    } else if (entry.error == KelmbrixError::IllegalFunctionCall) {
      files[name].clear();  // opened, then the copy fails
    }
  }
  if (stop.reason == StopReason::WrongFormat) output += "..\\ZARVO.-0 has the wrong file format.\r\n";
  if (stop.reason == StopReason::Error) {
    output += "\r\n" + std::string(errorMessage(static_cast<RunTimeError>(stop.error))) + " in module KELMBRIX at address ";
  }
}

}  // namespace

std::vector<std::string> walkDisagreements(const std::vector<uint8_t>& archive, bool windowsDevices) {
  std::vector<std::string> problems;
  ArchiveSource source;
  source.length = static_cast<int64_t>(archive.size());
  source.read = [&archive](int64_t offset, uint8_t* bytes, size_t count) {
    std::memcpy(bytes, archive.data() + offset, count);
    return true;
  };
  std::vector<WalkEntry> entries;
  WalkStop stop = predictExtraction(source, entries, windowsDevices);

  nlohmann::ordered_json json = listingJson(entries, stop);
  if (nlohmann::ordered_json::parse(json.dump()) != json) problems.push_back("the JSON listing does not read back");
  listingText(entries, stop);
  problemsOf(entries, stop, source.length);

  // The in-memory host holds every zero it fills in; runs that would make it
  // hold more than this are not held against the prediction.
  int64_t bytesWritten = 0;
  for (const WalkEntry& entry : entries) bytesWritten += entry.written ? entry.dataSize : 0;
  if (bytesWritten > MaxBytesCompared) return problems;

  MemoryHost host;
  host.windowsDevices = windowsDevices;
  host.addDirectory("C:\\GAMES\\ZARVO");
  host.currentDirectoryName = "GAMES\\ZARVO";
  host.addFile("C:\\GAMES\\ZARVO.-0", archive);
  host.tail = "..\\ZARVO.-0";
  host.input.assign(entries.size() + 1, 'y');
  RunOutcome outcome = runProgram(host);
  if (!outcome.exited || outcome.status != 0) problems.push_back("kelmbrix did not end normally");

  FileContents expectedFiles;
  std::string expectedOutput;
  predictedRun(archive, entries, stop, expectedFiles, expectedOutput);
  // An error report goes on with the address of the failing call.
  std::string output = stop.reason == StopReason::Error ? host.output.substr(0, expectedOutput.size()) : host.output;
  if (output != expectedOutput) {
    problems.push_back("kelmbrix printed\n" + host.output + "\nbut the prediction is\n" + expectedOutput);
  }
  FileContents files;
  for (const std::string& name : host.fileNames()) {
    if (name.rfind(Directory, 0) == 0) files[name.substr(Directory.size())] = host.file(name)->data;
  }
  for (const auto& [name, content] : files) {
    auto found = expectedFiles.find(name);
    if (found == expectedFiles.end()) {
      problems.push_back("kelmbrix wrote " + name + ", which the prediction does not have");
    } else if (found->second != content) {
      problems.push_back("kelmbrix wrote other bytes into " + name);
    }
  }
  for (const auto& [name, content] : expectedFiles) {
    if (!files.count(name)) problems.push_back("kelmbrix did not write " + name);
  }
  return problems;
}
