// The system calls that the POSIX backend makes, each through one entry of a
// table. The entries are the real calls; a test replaces one at a time to
// make the backend meet a failing system (a call that fails with a chosen
// errno, a short transfer), and puts it back.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

#include "host/posix/Portability.h"

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int directory, const char* path, int flags);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  int (*fstatvfs)(int fd, struct statvfs* info);
  int (*ftruncate)(int fd, off_t length);
  int (*faccessat)(int directory, const char* path, int mode, int flags);
  int (*statx)(int directory, const char* path, int flags, unsigned int mask, struct statx* info);
  int (*unlink)(const char* path);
  int (*renameat2)(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags);
  int (*statfs)(const char* path, struct statfs* info);
  DIR* (*opendir)(const char* path);
  dirent* (*readdir)(DIR* directory);
  int (*closedir)(DIR* directory);
  char* (*getcwd)(char* buffer, size_t size);
  int (*fcntl)(int fd, int command, int argument);
  int (*dup2)(int from, int to);
  int (*dup3)(int from, int to, int flags);
  int (*isatty)(int fd);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*tcgetattr)(int fd, termios* modes);
  int (*tcsetattr)(int fd, int when, const termios* modes);
  int (*tcflush)(int fd, int queue);
  pid_t (*tcgetpgrp)(int fd);
  int (*poll)(pollfd* fds, nfds_t count, int timeout);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* saved);
  ssize_t (*getrandom)(void* buffer, size_t count, unsigned int flags);
  // Ends the process at once; a test that runs the program in its own
  // process replaces it by one that does not return either.
  void (*exit)(int status);
};

// The table every call of the backend goes through.
extern SystemCalls systemCalls;
// The real calls, as the table holds them at start.
const SystemCalls& realSystemCalls();

// Replaces one entry of the table for the life of the object:
//   ReplacedSystemCall failing(&SystemCalls::unlink, unlinkFailingWithEbusy);
template <typename Call>
class ReplacedSystemCall {
 public:
  ReplacedSystemCall(Call SystemCalls::*entry, Call replacement) : entry_(entry), saved_(systemCalls.*entry) {
    systemCalls.*entry = replacement;
  }
  ~ReplacedSystemCall() { systemCalls.*entry_ = saved_; }
  ReplacedSystemCall(const ReplacedSystemCall&) = delete;
  ReplacedSystemCall& operator=(const ReplacedSystemCall&) = delete;

 private:
  Call SystemCalls::*entry_;
  Call saved_;
};
