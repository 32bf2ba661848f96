// What differs between the systems the POSIX backend serves: Linux, macOS and
// FreeBSD. The backend is written against Linux; this header gives the other
// systems the few Linux names it uses, each with the same safety, and the
// forms of the calls the system-call table holds.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>  // renameat2, renameatx_np
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

#ifdef __linux__
#include <linux/magic.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>  // makedev; elsewhere in sys/types.h
#else
#include <sys/param.h>
#include <sys/mount.h>  // statfs
#endif

#ifdef __APPLE__
#include <sys/random.h>  // getentropy
#include <sys/select.h>
#endif

// An open that reads nothing: of a directory to open an entry in it, of a file
// only to look at it. Where there is no such open, a search-only one is taken,
// or else a read-only one; a file the user may not read then mostly stays
// unopened (macOS's search-only open takes only directories): it is refused.
#ifndef O_PATH
#ifdef O_SEARCH
#define O_PATH O_SEARCH
#else
#define O_PATH O_RDONLY
#endif
#endif

// The error of an open with O_NOFOLLOW that met a symbolic link, as Linux and
// macOS give it: FreeBSD gives EMLINK, NetBSD EFTYPE. Elsewhere EMLINK keeps
// its meaning (too many links).
inline int noFollowError(int error) {
#if defined(__FreeBSD__) || defined(__DragonFly__)
  if (error == EMLINK) return ELOOP;
#endif
#ifdef __NetBSD__
  if (error == EFTYPE) return ELOOP;
#endif
  return error;
}

#ifdef __linux__

inline constexpr auto statxCall = ::statx;
inline constexpr auto renameat2Call = ::renameat2;
inline constexpr auto pollCall = ::poll;
inline constexpr auto getrandomCall = ::getrandom;
// The C library's sigprocmask leaves out the two signals it keeps for its
// threads (32 and 33), which a program of one thread never uses but any
// process may send, and whose default ends the process: the system call holds
// them too. Its mask is the system's 64 signals, the first bytes of a sigset_t.
inline int sigprocmaskCall(int how, const sigset_t* set, sigset_t* saved) {
  return static_cast<int>(::syscall(SYS_rt_sigprocmask, how, set, saved, _NSIG / 8));
}

#else

// Linux's overlay file system, found by its type; the other systems have none,
// and number their own types from 1.
inline constexpr unsigned long OVERLAYFS_SUPER_MAGIC = 0x794c7630;

// A rename that never replaces. macOS has one of its own. Elsewhere the name
// moved to is looked for first: the backend moves only to a name of the run's
// own, so only a file made at that very name in between could be replaced.
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif
inline int renameat2ByOwnCall(int fromDirectory, const char* from, int toDirectory, const char* to,
                              unsigned int flags) {
  if (flags != RENAME_NOREPLACE) {
    errno = EINVAL;
    return -1;
  }
#ifdef __APPLE__
  int result = ::renameatx_np(fromDirectory, from, toDirectory, to, RENAME_EXCL);
  if (result != 0 && errno == ENOTSUP) errno = EINVAL;  // read as a file system without it
  return result;
#else
  struct stat existing;
  if (::fstatat(toDirectory, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::renameat(fromDirectory, from, toDirectory, to);
#endif
}
inline constexpr auto renameat2Call = renameat2ByOwnCall;

// The part of Linux's statx that the backend reads. Without it a mount's root
// is found in the mount table: a file that is itself the root of the file
// system it is on was mounted over its name. Where that cannot be asked, a
// device other than its directory's tells it.
struct statx {
  uint32_t stx_mask;
  uint32_t stx_nlink;
  uint64_t stx_attributes;
  uint64_t stx_attributes_mask;
  uint64_t stx_ino;
  mode_t stx_mode;
  uint32_t stx_dev_major;
  uint32_t stx_dev_minor;
};
inline constexpr unsigned int STATX_TYPE = 0x1;
inline constexpr unsigned int STATX_NLINK = 0x4;
inline constexpr unsigned int STATX_INO = 0x100;
inline constexpr uint64_t STATX_ATTR_MOUNT_ROOT = 0x2000;
#ifndef AT_EMPTY_PATH
#define AT_EMPTY_PATH 0
#endif

// The facts of the file open on a descriptor; the backend asks of no path.
inline int statxByStat(int fd, const char* path, int, unsigned int, struct statx* info) {
  struct stat facts;
  if (path[0] != '\0') {
    errno = EINVAL;
    return -1;
  }
  if (::fstat(fd, &facts) != 0) return -1;
  *info = {};
  info->stx_mask = STATX_TYPE | STATX_NLINK | STATX_INO;
  info->stx_nlink = static_cast<uint32_t>(facts.st_nlink);
  info->stx_ino = static_cast<uint64_t>(facts.st_ino);
  info->stx_mode = facts.st_mode;
  info->stx_dev_major = static_cast<uint32_t>(major(facts.st_dev));
  info->stx_dev_minor = static_cast<uint32_t>(minor(facts.st_dev));
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__DragonFly__)
  struct statfs medium;
  struct stat root;
  if (::fstatfs(fd, &medium) == 0 && ::stat(medium.f_mntonname, &root) == 0) {
    info->stx_attributes_mask = STATX_ATTR_MOUNT_ROOT;
    if (root.st_dev == facts.st_dev && root.st_ino == facts.st_ino) info->stx_attributes = STATX_ATTR_MOUNT_ROOT;
  }
#endif
  return 0;
}
inline constexpr auto statxCall = statxByStat;

// Random bytes from the system, as Linux's getrandom gives them; the backend
// asks for a few at a time, which getentropy gives whole or not at all.
inline ssize_t getrandomByEntropy(void* buffer, size_t count, unsigned int) {
  return ::getentropy(buffer, count) == 0 ? static_cast<ssize_t>(count) : -1;
}
inline constexpr auto getrandomCall = getrandomByEntropy;
inline constexpr auto sigprocmaskCall = ::sigprocmask;

#ifdef __APPLE__
// poll(2) on macOS does not serve terminal devices; select(2) does. The
// backend waits on one descriptor at a time.
inline int pollBySelect(pollfd* fds, nfds_t count, int timeout) {
  if (count != 1 || fds[0].fd < 0 || fds[0].fd >= FD_SETSIZE) return ::poll(fds, count, timeout);
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  if (fds[0].events & POLLIN) FD_SET(fds[0].fd, &readable);
  if (fds[0].events & POLLOUT) FD_SET(fds[0].fd, &writable);
  timeval limit{timeout / 1000, static_cast<suseconds_t>(timeout % 1000 * 1000)};
  int ready = ::select(fds[0].fd + 1, &readable, &writable, nullptr, timeout < 0 ? nullptr : &limit);
  if (ready <= 0) return ready;
  fds[0].revents = static_cast<short>((FD_ISSET(fds[0].fd, &readable) ? POLLIN : 0) |
                                      (FD_ISSET(fds[0].fd, &writable) ? POLLOUT : 0));
  return 1;
}
inline constexpr auto pollCall = pollBySelect;
#else
inline constexpr auto pollCall = ::poll;
#endif

#endif

#ifdef __APPLE__
// No dup3: the copy is marked close-on-exec after it is made. The backend
// starts no other program while it moves a descriptor.
inline int dup3ByDup2(int from, int to, int flags) {
  if (from == to) {
    errno = EINVAL;
    return -1;
  }
  int fd = ::dup2(from, to);
  if (fd >= 0 && (flags & O_CLOEXEC) && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
  return fd;
}
inline constexpr auto dup3Call = dup3ByDup2;
#else
inline constexpr auto dup3Call = ::dup3;
#endif
