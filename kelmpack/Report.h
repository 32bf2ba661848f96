// What list and check print for a walk, as text and JSON, made entry by entry
// as the walk goes, so that no report holds more than one entry at a time.
// Each function appends to out.
#pragma once

#include <cstdint>
#include <string>

#include "kelmpack/Walk.h"

// The name of the file that an entry writes, as UTF-8.
std::string writtenName(const WalkEntry& entry);
// The same for the terminal: control bytes as \xNN, as printableName shows them.
std::string shownName(const WalkEntry& entry);

void appendTextHeading(std::string& out);
void appendTextEntry(std::string& out, const WalkEntry& entry);
void appendTextStop(std::string& out, const WalkStop& stop);

// One JSON object: the folder assumed, the entries, the stop and the files
// left at the end. folder is the host's path of the folder, dosFolder the
// name kelmbrix resolves names in ("" when it has none).
void appendJsonStart(std::string& out, const std::string& folder, const std::string& dosFolder);
void appendJsonEntry(std::string& out, const WalkEntry& entry, bool first);
void appendJsonStop(std::string& out, const WalkStop& stop);
// Each of the files left at the end, in the order they were first written.
void appendJsonFile(std::string& out, const WrittenFile& file, bool first);
void appendJsonEnd(std::string& out);

// A line "offset N: ..." for each problem that keeps kelmbrix from giving
// back every file under its stored name with its stored bytes, up to the
// archive's end; the count of lines appended.
int appendEntryProblems(std::string& out, const WalkEntry& entry);
// length: the archive's; metAny: whether the walk met an entry.
int appendStopProblems(std::string& out, const WalkStop& stop, int64_t length, bool metAny);
