#include "support/RandomLayoutParts.h"

#include <sstream>

using namespace layout;

namespace {

std::string hex(uint64_t value, int digits) {
  static const char* const Digits = "0123456789ABCDEF";
  std::string out(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = Digits[value & 15];
  return out;
}

}  // namespace

namespace layout {

std::string describeState(const EntryState& state) {
  std::ostringstream out;
  out << state.type << " ino " << state.inode << " links " << state.links << " mode " << std::oct << state.mode
      << std::dec << " size " << state.size << " mtime " << state.modified / 1000000000 << "." << state.modified % 1000000000;
  if (state.type == 'l') out << " -> " << escapeBytes(state.linkText, 80);
  if (state.type == 'f') out << (state.readable ? " \"" + escapeBytes(state.content, 24) + "\"" : " unreadable");
  return out.str();
}

}  // namespace layout

std::string escapeBytes(const std::string& bytes, size_t limit) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == limit) return out + "...(" + std::to_string(bytes.size()) + " bytes)";
    uint8_t c = static_cast<uint8_t>(bytes[i]);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c >= 0x20 && c < 0x7F && c != '\\') out += static_cast<char>(c);
    else out += "\\x" + hex(c, 2);
  }
  return out;
}

std::string describeCase(const LayoutCase& layoutCase, const Snapshot& before, const Snapshot& after,
                         const LayoutRunOutcome& outcome, const CaseVerdict& verdict) {
  std::ostringstream out;
  out << "seed " << layoutCase.seed << "\n";
  out << "layout:\n";
  for (const std::string& note : layoutCase.notes) out << "  " << escapeBytes(note, 200) << "\n";
  out << "before the run:\n";
  for (const auto& [path, state] : before) out << "  " << escapeBytes(path, 80) << "  " << describeState(state) << "\n";
  out << "argument: " << escapeBytes(layoutCase.argument) << "  (archive " << escapeBytes(layoutCase.archivePath) << ", "
      << layoutCase.archive.size() << " bytes)\n";
  out << "entries:\n";
  for (const WalkItem& item : walkItems(layoutCase.archive)) {
    if (item.wrongFormat) {
      out << "  (wrong signature)\n";
      continue;
    }
    Shaped shaped = shape(item.output);
    out << "  \"" << escapeBytes(item.stored) << "\" " << item.data.size() << " bytes -> "
        << (shaped.kind == Shaped::Here ? "\"" + escapeBytes(shaped.dos) + "\"" : shaped.kind == Shaped::Refused ? "refused" : "leaves the directory")
        << "\n";
  }
  out << "answers: \"" << escapeBytes(layoutCase.answers) << "\"\n";
  out << "run: " << (outcome.timedOut ? "timed out" : "status " + std::to_string(outcome.status))
      << (outcome.signal ? ", signal " + std::to_string(outcome.signal) : "") << ", ended by: " << verdict.ending << "\n";
  if (!outcome.swapNote.empty()) out << "swap: " << outcome.swapNote << "\n";
  out << "transcript: \"" << escapeBytes(outcome.transcript, 3000) << "\"\n";
  for (const auto& [file, mask] : outcome.writeOpens) {
    out << "written or closed after writing: " << escapeBytes(file.path, 80) << " (ino " << file.inode << ", mask " << mask << ")\n";
  }
  if (!outcome.errors.empty()) out << "standard error: \"" << escapeBytes(outcome.errors, 300) << "\"\n";
  out << "changes:\n";
  for (const auto& [path, state] : before) {
    auto found = after.find(path);
    std::string change = changeOf(state, found == after.end() ? nullptr : &found->second);
    if (!change.empty() && path != "scratch") {
      out << "  " << escapeBytes(path, 80) << " " << change << ": " << describeState(state) << " -> "
          << (found == after.end() ? "nothing" : describeState(found->second)) << "\n";
    }
  }
  for (const auto& [path, state] : after) {
    if (before.count(path) == 0) out << "  " << escapeBytes(path, 80) << " new: " << describeState(state) << "\n";
  }
  out << "findings:\n";
  for (const std::string& finding : verdict.findings) out << "  " << finding << "\n";
  return out.str();
}
