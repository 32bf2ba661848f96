#include "support/RandomLayoutParts.h"

#include <algorithm>
#include <cstring>

#include "format/Cp437.h"
#include "format/DosNames.h"
#include "format/EntryFormat.h"

namespace layout {

namespace {

// The current directory as the shaping of output names sees it; only whether
// a name stays in it matters.
const std::string ModelDirectory = "K\\S";

}  // namespace

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool foldedHostName(const std::string& hostName, std::string& folded) {
  std::string bytes;
  if (!utf8ToCp437(hostName, bytes)) return false;
  folded = upperCase(bytes);
  return true;
}

Shaped shape(const std::string& outputName) {
  Shaped shaped;
  if (outputName.empty()) return shaped;
  std::string resolved;
  bool isPattern = false;
  NameFault fault = resolveDosName(
      outputName, 'C',
      [](uint8_t drive, std::string& directory) {
        if (drive != 'C') return NameFault::NoSuchDrive;
        directory = ModelDirectory;
        return NameFault::None;
      },
      resolved, isPattern);
  if (fault != NameFault::None || isPattern) return shaped;
  if (parentPart(resolved) != "C:\\" + ModelDirectory) {
    shaped.kind = Shaped::Elsewhere;
    return shaped;
  }
  shaped.kind = Shaped::Here;
  shaped.dos = lastComponent(resolved);
  shaped.host = cp437ToUtf8(shaped.dos);
  return shaped;
}

std::optional<std::string> entryNamed(const std::string& dos, const std::set<std::string>& names) {
  std::string host = cp437ToUtf8(dos);
  if (names.count(host) != 0) return host;
  std::optional<std::string> found;
  for (const std::string& name : names) {
    std::string folded;
    if (!foldedHostName(name, folded) || folded != dos) continue;
    if (found) return std::nullopt;
    found = name;
  }
  return found;
}

std::vector<WalkItem> walkItems(const std::string& archive) {
  std::vector<WalkItem> items;
  int64_t length = static_cast<int64_t>(archive.size());
  for (int64_t position = 0; position < length;) {
    uint8_t raw[EntryHeaderSize] = {};
    std::memcpy(raw, archive.data() + position, static_cast<size_t>(std::min<int64_t>(EntryHeaderSize, length - position)));
    EntryHeader header;
    decodeEntryHeader(raw, header);
    WalkItem item;
    if (!signatureMatches(header)) {
      item.wrongFormat = true;
      items.push_back(item);
      break;
    }
    if (header.dataSize < 0) break;  // the cases make none
    item.stored = storedNameBytes(header);
    item.output = withoutDirectoryPart(item.stored);
    int64_t start = position + EntryHeaderSize;
    if (start < length) item.data = archive.substr(static_cast<size_t>(start), static_cast<size_t>(header.dataSize));
    item.data.resize(static_cast<size_t>(header.dataSize), '\0');
    items.push_back(item);
    position = start + header.dataSize;
  }
  return items;
}

}  // namespace layout
