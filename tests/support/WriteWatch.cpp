#include "support/WriteWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

WriteWatch::WriteWatch(const std::vector<std::filesystem::path>& directories) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ok_ = fd_ >= 0;
  for (const auto& directory : directories) {
    ok_ = ok_ && inotify_add_watch(fd_, directory.c_str(), IN_CLOSE_WRITE | IN_MODIFY) >= 0;
  }
}

WriteWatch::~WriteWatch() {
  if (fd_ >= 0) close(fd_);
}

std::set<std::string> WriteWatch::writtenNames() {
  std::set<std::string> names;
  alignas(inotify_event) char buffer[16384];
  for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->len > 0) names.insert(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  return names;
}
