// A look at a file by its name, links followed, and the check that a file
// opened afterwards by that name is the very file looked at: another program
// may have put another file there since.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

// What one look at a file, links followed, tells.
struct FileFacts {
  bool regular = false;
  int64_t size = 0;
  uint64_t device = 0;
  uint64_t node = 0;
};

// The folder of the files last reached, held open on a POSIX system so that
// each of its files is reached by its base name: the kernel walks one
// component of the path instead of all of them, which for many small files
// is much of the time taken.
struct FilesFolder {
#ifndef _WIN32
  std::string path;  // the part of a file's path before its last slash
  int descriptor = -1;
  bool tried = false;  // to open path; a folder that could not be opened is not tried again

  FilesFolder() = default;
  FilesFolder(const FilesFolder&) = delete;
  FilesFolder& operator=(const FilesFolder&) = delete;
  ~FilesFolder() {
    if (descriptor >= 0) ::close(descriptor);
  }
#endif
};

#ifndef _WIN32
// The directory to reach file from and the name to reach it by there: the
// folder and the base name, or the current directory and the whole path when
// the path has no folder part or the folder cannot be opened.
int reachFrom(FilesFolder& folder, const std::string& file, const char*& name);
#else
// The identity of the file open on the handle, its volume and its number
// there, and its length; false when it is not a file on a disk.
bool identifyOpenFile(HANDLE file, FileFacts& facts);
#endif

// False with the reason when the file cannot be looked at.
bool lookAt(const std::string& path, FilesFolder& folder, FileFacts& facts, std::string& why);

// Whether the file open for reading is the file of that device and node that
// a look at path found, still a regular file; else false with the reason.
#ifdef _WIN32
bool isFileLookedAt(HANDLE file, uint64_t device, uint64_t node, const std::string& path, std::string& why);
#else
bool isFileLookedAt(int descriptor, uint64_t device, uint64_t node, const std::string& path, std::string& why);
#endif
