#include "kelmpack/Report.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "format/Cp437.h"

namespace {

const char* leftName(FileLeft left) {
  switch (left) {
    case FileLeft::Written: return "\"written\"";
    case FileLeft::Emptied: return "\"emptied\"";
    case FileLeft::Kept: return "\"kept\"";
    case FileLeft::None: break;
  }
  return "null";
}

const char* reasonName(StopReason reason) {
  switch (reason) {
    case StopReason::End: return "end";
    case StopReason::WrongFormat: return "wrong format";
    default: return "error";
  }
}

std::string quoted(const std::string& bytes) {
  std::string text = "\"";
  text += printableName(bytes);
  return text + "\"";
}

std::string stopsWith(int error) {
  return "kelmbrix stops with run-time error " + std::to_string(error) + " (" + errorMessage(error) + ")";
}

std::string notes(const WalkEntry& entry) {
  std::string text;
  auto add = [&text](const std::string& note) { text += "  [" + note + "]"; };
  if (entry.written && writtenName(entry) != cp437ToUtf8(entry.storedName)) add("stored as " + quoted(entry.storedName));
  if (entry.earlier >= 0) add("replaces the file of the entry at " + std::to_string(entry.earlier));
  if (entry.written && entry.available < entry.dataSize) {
    add("cut short: " + std::to_string(entry.available) + " bytes in the archive, zeros after them");
  }
  if (entry.headerCut) add("the archive ends inside its header");
  if (entry.error != 0) {
    add("not written: run-time error " + std::to_string(entry.error) + ", " + errorMessage(entry.error));
  }
  if (entry.left == FileLeft::Emptied) add("leaves " + shownName(entry) + " empty");
  if (entry.left == FileLeft::Kept && entry.error == FileAlreadyOpen) add("names the archive itself");
  return text;
}

std::string refusal(const WalkEntry& entry) {
  switch (entry.error) {
    case IllegalFunctionCall: {
      std::string lost = entry.earlier >= 0 ? ", in place of the file of the entry at " + std::to_string(entry.earlier) : "";
      return "negative size " + std::to_string(entry.dataSize) + ": " + stopsWith(entry.error) + " and leaves " +
             shownName(entry) + " empty" + lost;
    }
    case FileAlreadyOpen:
      return quoted(entry.outputName) + " names the archive itself: kelmbrix asks before it replaces it, and a " +
             "replacing key " + stopsWith(entry.error).substr(9);
    case BadFileNameOrNumber: return "an empty name: " + stopsWith(entry.error);
    case PathFileAccessError: return quoted(entry.outputName) + " names a directory: " + stopsWith(entry.error);
    default: return quoted(entry.outputName) + " is refused: " + stopsWith(entry.error);
  }
}

void jsonString(std::string& out, std::string_view utf8) {
  out += '"';
  for (char c : utf8) {
    uint8_t byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void jsonNumber(std::string& out, int64_t number) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// The number right-aligned in width characters, and a blank.
void paddedNumber(std::string& out, int64_t number, size_t width) {
  char digits[24];
  size_t length = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
  if (length < width) out.append(width - length, ' ');
  out.append(digits, length);
  out += ' ';
}

void jsonNumberOrNull(std::string& out, bool present, int64_t number) {
  if (present) {
    jsonNumber(out, number);
  } else {
    out += "null";
  }
}

}  // namespace

std::string writtenName(const WalkEntry& entry) { return cp437ToUtf8(lastComponent(entry.resolvedName)); }

std::string shownName(const WalkEntry& entry) { return printableName(lastComponent(entry.resolvedName)); }

void appendTextHeading(std::string& out) {
  char line[64];
  std::snprintf(line, sizeof line, "%10s %11s  %s\n", "offset", "size", "name");
  out += line;
}

void appendTextEntry(std::string& out, const WalkEntry& entry) {
  paddedNumber(out, entry.offset, 10);
  paddedNumber(out, entry.dataSize, 11);
  out += ' ';
  out += entry.written ? shownName(entry) : quoted(entry.storedName);
  out += notes(entry);
  out += '\n';
}

void appendTextStop(std::string& out, const WalkStop& stop) {
  std::string at = std::to_string(stop.offset);
  switch (stop.reason) {
    case StopReason::End: out += "end at " + at + "\n"; break;
    case StopReason::WrongFormat: out += "wrong file format at " + at + ": kelmbrix stops\n"; break;
    default:
      out += "run-time error " + std::to_string(stop.error) + " (" + errorMessage(stop.error) + ") at " + at +
             ": kelmbrix stops\n";
  }
}

void appendJsonStart(std::string& out, const std::string& folder, const std::string& dosFolder) {
  out += "{\n  \"folder\": ";
  jsonString(out, folder);
  out += ",\n  \"dos_folder\": ";
  if (dosFolder.empty()) {
    out += "null";
  } else {
    jsonString(out, cp437ToUtf8(dosFolder));
  }
  out += ",\n  \"entries\": [";
}

void appendJsonEntry(std::string& out, const WalkEntry& entry, bool first) {
  out += first ? "\n    {\"offset\": " : ",\n    {\"offset\": ";
  jsonNumber(out, entry.offset);
  out += ", \"size\": ";
  jsonNumber(out, entry.dataSize);
  out += ", \"stored_name\": ";
  jsonString(out, cp437ToUtf8(entry.storedName));
  std::string name = entry.left == FileLeft::None ? std::string() : writtenName(entry);
  out += ", \"output_name\": ";
  if (entry.written) {
    jsonString(out, name);
  } else {
    out += "null";
  }
  out += ", \"available\": ";
  jsonNumber(out, entry.available);
  out += ", \"asked\": ";
  out += entry.asked ? "true" : "false";
  out += ", \"replaces\": ";
  jsonNumberOrNull(out, entry.earlier >= 0, entry.earlier);
  out += ", \"file\": ";
  out += leftName(entry.left);
  out += ", \"file_name\": ";
  if (entry.left == FileLeft::None) {
    out += "null";
  } else {
    jsonString(out, name);
  }
  out += '}';
}

void appendJsonStop(std::string& out, const WalkStop& stop) {
  out += "\n  ],\n  \"stop\": {\"offset\": ";
  jsonNumber(out, stop.offset);
  out += ", \"reason\": \"";
  out += reasonName(stop.reason);
  out += "\", \"error\": ";
  jsonNumberOrNull(out, stop.reason == StopReason::Error, stop.error);
  out += "},\n  \"files\": [";
}

void appendJsonFile(std::string& out, const WrittenFile& file, bool first) {
  out += first ? "\n    {\"name\": " : ",\n    {\"name\": ";
  jsonString(out, cp437ToUtf8(std::string(file.nameView())));
  out += ", \"size\": ";
  jsonNumber(out, file.length);
  out += ", \"entry\": ";
  jsonNumber(out, file.entry);
  out += ", \"file\": ";
  out += leftName(file.left);
  out += '}';
}

void appendJsonEnd(std::string& out) { out += "\n  ]\n}\n"; }

int appendEntryProblems(std::string& out, const WalkEntry& entry) {
  int count = 0;
  auto add = [&out, &entry, &count](const std::string& problem) {
    out += "offset " + std::to_string(entry.offset) + ": " + problem + "\n";
    ++count;
  };
  if (entry.headerCut) {
    add("the archive ends inside this header: kelmbrix reads the missing bytes as zeros");
  }
  if (entry.error != 0) {
    add(refusal(entry));
    return count;
  }
  std::string name = shownName(entry);
  if (entry.outputName != entry.storedName) {
    add(quoted(entry.storedName) + " loses its directory part: written as " + name);
  } else if (writtenName(entry) != cp437ToUtf8(entry.storedName)) {
    add(quoted(entry.storedName) + " is written as " + name);
  }
  if (isWindowsDeviceName(lastComponent(entry.resolvedName))) {
    add(name + " names a device on Windows: kelmbrix.exe stops there with run-time error 64 (Bad file name)");
  }
  if (entry.earlier >= 0) {
    add(name + " repeats the name of the entry at " + std::to_string(entry.earlier) +
        (entry.asked ? ": kelmbrix asks before it replaces that file"
                     : ": kelmbrix writes over that file, which is empty, without asking"));
  }
  if (entry.available < entry.dataSize) {
    add(name + " is cut short: the archive holds " + std::to_string(entry.available) + " of its " +
        std::to_string(entry.dataSize) + " bytes; kelmbrix writes zeros for the rest");
  }
  return count;
}

int appendStopProblems(std::string& out, const WalkStop& stop, int64_t length, bool metAny) {
  std::string at = "offset " + std::to_string(stop.offset) + ": ";
  if (stop.reason == StopReason::WrongFormat) {
    out += at + "kelmbrix reads the wrong file format here and stops: " + std::to_string(length - stop.offset) +
           " bytes are not extracted\n";
    return 1;
  }
  if (stop.reason == StopReason::Error && !metAny) {
    out += at + "the archive is longer than 2147483647 bytes: " + stopsWith(stop.error) + "\n";
    return 1;
  }
  return 0;
}
