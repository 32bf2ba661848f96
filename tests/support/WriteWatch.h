// Watches directories for files closed after writing or modified, as file
// watchers (sync clients, build tools) see them.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

class WriteWatch {
 public:
  // Starts watching each directory; a failure shows as a false ok().
  explicit WriteWatch(const std::vector<std::filesystem::path>& directories);
  ~WriteWatch();
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  bool ok() const { return ok_; }
  // The names of the files written or closed after writing since the start
  // or the last call.
  std::set<std::string> writtenNames();

 private:
  int fd_ = -1;
  bool ok_ = false;
};
