#include "host/posix/SystemCalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The calls that take a variable argument list are called with the one
// argument the backend passes.
constexpr SystemCalls RealCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int directory, const char* path, int flags) { return ::openat(directory, path, flags); },
    ::close,
    ::read,
    ::pread,
    ::write,
    ::lseek,
    ::fstat,
    ::stat,
    ::lstat,
    ::fstatvfs,
    ::ftruncate,
    ::faccessat,
    statxCall,
    ::unlink,
    renameat2Call,
    ::statfs,
    ::opendir,
    ::readdir,
    ::closedir,
    ::getcwd,
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    ::dup2,
    dup3Call,
    ::isatty,
    [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
    ::tcgetattr,
    ::tcsetattr,
    ::tcflush,
    ::tcgetpgrp,
    pollCall,
    sigprocmaskCall,
    getrandomCall,
    [](int status) { std::_Exit(status); },
};

}  // namespace

SystemCalls systemCalls = RealCalls;

const SystemCalls& realSystemCalls() { return RealCalls; }
