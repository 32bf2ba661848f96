// One run of the program as the fuzzer sees it: the command tail, the archive,
// the files already in the directory and the answers to the questions, packed
// into bytes. Every byte string decodes to some case, and every case encodes
// to bytes that decode back to it, so a test's scenario can become a seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/memory/MemoryHost.h"

// Where the archive lies; the command tail may name it or anything else.
constexpr const char* FuzzArchiveName = "C:\\GAMES\\ZARVO.-0";
// The disk sizes a case may choose; the small one makes "Disk full" reachable.
constexpr uint64_t FuzzLargeDisk = 1u << 16;
constexpr uint64_t FuzzSmallDisk = 4096;
// Zeros past the archive's end are a hole, which the in-memory host holds as
// bytes: longer holes fail as on a full disk, so that a run stays small.
constexpr uint64_t FuzzLargestFile = 1u << 20;

struct FuzzFile {
  // Within C:\GAMES, the host name: a file's keeps its case, so that DOS names
  // find it by the name rules; a directory's a to z are folded to upper case.
  std::string name;
  std::vector<uint8_t> data;
  bool readOnly = false;
  bool hidden = false;
  bool directory = false;
  bool characterDevice = false;
};

struct FuzzCase {
  bool inputRedirected = true;  // else the answers are keys: character, scan code
  bool archiveReadOnly = false;
  bool smallDisk = false;
  std::string tail = "ZARVO.-0";
  std::vector<uint8_t> archive;
  std::vector<FuzzFile> files;
  std::vector<uint8_t> answers;
};

FuzzCase decodeFuzzCase(const uint8_t* bytes, size_t size);
std::vector<uint8_t> encodeFuzzCase(const FuzzCase& fuzzCase);

// Sets up the host for the case: standard output redirected, the archive and
// the files in C:\GAMES, the answers as redirected input or as keys.
void prepareHost(MemoryHost& host, const FuzzCase& fuzzCase);

// A readable account of a case, for turning a fuzzer's finding into a test.
std::string describeFuzzCase(const FuzzCase& fuzzCase);
