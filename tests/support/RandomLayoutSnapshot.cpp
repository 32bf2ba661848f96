#include "support/RandomLayoutParts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

using namespace layout;

namespace {

void snapshotDirectory(const std::string& root, const std::string& relative, Snapshot& snapshot) {
  DIR* directory = opendir((root + "/" + relative).c_str());
  if (directory == nullptr) return;
  std::vector<std::string> names;
  while (dirent* item = readdir(directory)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    if (relative.empty() && name == "io") continue;
    names.push_back(name);
  }
  closedir(directory);
  for (const std::string& name : names) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    EntryState state;
    if (!entryState(root + "/" + path, state)) continue;
    snapshot[path] = state;
    if (state.type == 'd') snapshotDirectory(root, path, snapshot);
  }
}

}  // namespace

namespace layout {

bool entryState(const std::string& full, EntryState& state) {
  struct statx info {};
  if (statx(AT_FDCWD, full.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return false;
  state = EntryState();
  state.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  state.inode = info.stx_ino;
  state.links = info.stx_nlink;
  state.mode = info.stx_mode & 07777;
  state.size = static_cast<off_t>(info.stx_size);
  state.modified = static_cast<int64_t>(info.stx_mtime.tv_sec) * 1000000000 + info.stx_mtime.tv_nsec;
  if ((info.stx_mask & STATX_BTIME) != 0) {
    state.born = static_cast<int64_t>(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
  }
  state.mountPoint = (info.stx_attributes_mask & info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  if (S_ISREG(info.stx_mode)) {
    state.type = 'f';
    int fd = open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      state.readable = false;
    } else {
      char buffer[65536];
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) state.content.append(buffer, static_cast<size_t>(got));
      close(fd);
    }
  } else if (S_ISDIR(info.stx_mode)) {
    state.type = 'd';
  } else if (S_ISLNK(info.stx_mode)) {
    state.type = 'l';
    char buffer[4096];
    ssize_t got = readlink(full.c_str(), buffer, sizeof buffer);
    if (got > 0) state.linkText.assign(buffer, static_cast<size_t>(got));
  } else if (S_ISFIFO(info.stx_mode)) {
    state.type = 'p';
  } else if (S_ISSOCK(info.stx_mode)) {
    state.type = 's';
  }
  return true;
}

std::string kindOf(const EntryState& state) {
  switch (state.type) {
    case 'f':
      if (state.mountPoint) return "mounted file";
      if (state.links > 1) return "hard-linked file";
      if (state.size == 0) return "empty file";
      if ((state.mode & 0222) == 0) return "read-only file";
      return "file";
    case 'd': return "directory";
    case 'l': return "symbolic link";
    case 'p': return "FIFO";
    case 's': return "socket";
    default: return "entry";
  }
}

std::string changeOf(const EntryState& before, const EntryState* after) {
  if (after == nullptr) return "deleted";
  // A file made anew may get the inode number just freed; its birth time tells.
  if (after->type != before.type || after->inode != before.inode || after->device != before.device ||
      after->born != before.born) {
    return "replaced";
  }
  if (after->size != before.size || after->modified != before.modified ||
      (before.readable && after->readable && after->content != before.content)) {
    return "written";
  }
  if (after->mode != before.mode) return "mode changed";
  if (after->linkText != before.linkText) return "relinked";
  return "";
}

}  // namespace layout

Snapshot takeSnapshot(const std::string& caseDirectory) {
  Snapshot snapshot;
  snapshotDirectory(caseDirectory, "", snapshot);
  return snapshot;
}

bool watchFiles(int watches, const Snapshot& snapshot, const std::string& caseDirectory, Watches& watched) {
  alignas(inotify_event) char events[16384];
  while (read(watches, events, sizeof events) > 0) {
  }
  for (const auto& [path, state] : snapshot) {
    if (state.type != 'f') continue;
    int wd = inotify_add_watch(watches, (caseDirectory + "/" + path).c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_DONT_FOLLOW);
    // Without root, a file the user may not read cannot be watched.
    if (wd < 0 && errno == EACCES && geteuid() != 0) continue;
    if (wd < 0) return false;
    watched.emplace(wd, WatchedFile{path, state.inode, kindOf(state)});
  }
  return true;
}

void endWatches(int watches, const Watches& watched) {
  for (const auto& [wd, file] : watched) inotify_rm_watch(watches, wd);
}
