#include "support/RandomLayoutParts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace layout;

namespace layout {

bool writeWhole(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok && chmod(path.c_str(), mode) == 0;
}

bool makeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace layout

std::string layOut(const LayoutCase& layoutCase, const std::string& caseDirectory) {
  for (const char* directory : {"scratch", "io"}) {
    if (mkdir((caseDirectory + "/" + directory).c_str(), 0755) != 0) return std::string("mkdir ") + directory;
  }
  for (const PlannedEntry& entry : layoutCase.plan) {
    std::string path = caseDirectory + "/" + entry.path;
    bool ok = true;
    switch (entry.type) {
      case 'd': ok = mkdir(path.c_str(), entry.mode) == 0; break;
      case 'f': ok = writeWhole(path, entry.content, entry.mode); break;
      case 'p': ok = mkfifo(path.c_str(), entry.mode) == 0; break;
      case 's': ok = makeSocket(entry.path); break;
      case 'm': ok = writeWhole(path, "", entry.mode); break;
      case 'h': ok = link((caseDirectory + "/" + entry.target).c_str(), path.c_str()) == 0; break;
      case 'l': {
        std::string text = entry.target;
        if (text.rfind("@/", 0) == 0) text = caseDirectory + text.substr(1);
        ok = symlink(text.c_str(), path.c_str()) == 0;
        break;
      }
    }
    if (!ok) return escapeBytes(entry.path) + ": " + std::strerror(errno);
  }
  if (layoutCase.scratchReadOnly && chmod((caseDirectory + "/scratch").c_str(), 0555) != 0) return "chmod scratch";
  return "";
}

std::string mountOtherDisk(const LayoutCase& layoutCase, const std::string& caseDirectory, uid_t owner) {
  if (!layoutCase.otherDisk) return "";
  std::string disk = caseDirectory + "/disk";
  std::string options = "size=1m,mode=0755,uid=" + std::to_string(owner) + ",gid=" + std::to_string(owner);
  if (mkdir(disk.c_str(), 0755) != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("mount disk: ") + std::strerror(errno);
  }
  return "";
}

std::string mountOverNames(const LayoutCase& layoutCase, const std::string& caseDirectory) {
  for (const PlannedEntry& entry : layoutCase.plan) {
    if (entry.type != 'm') continue;
    std::string path = caseDirectory + "/" + entry.path;
    if (mount((caseDirectory + "/" + entry.target).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "mount over " + escapeBytes(entry.path) + ": " + std::strerror(errno);
    }
  }
  return "";
}
