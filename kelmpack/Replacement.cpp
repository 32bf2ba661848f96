#include "kelmpack/Replacement.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "kelmpack/Commands.h"
#include "kelmpack/Messages.h"
#include "kelmpack/SignalsHeld.h"
#include "kelmpack/Unicode.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/EndingSignals.h"
#endif

namespace fs = std::filesystem;

namespace {

// The temporary file of the run, removed when a signal ends the run; and
// whether it has been renamed over the archive, after which the run's outcome
// is that of a made replacement whatever signal comes.
fs::path::value_type pendingTemporary[4096];
volatile std::sig_atomic_t havePending = 0;
volatile std::sig_atomic_t committed = 0;

void removePending() {
  if (!havePending) return;
#ifdef _WIN32
  _wremove(pendingTemporary);
#else
  unlink(pendingTemporary);
#endif
}

#ifdef _WIN32
extern "C" void removeTemporaryAndEnd(int signal) {
  AcquireSRWLockExclusive(&heldSignalsLock());
  // The new archive is in place: a Ctrl-C or Ctrl-Break from then on would
  // report an interruption that changed nothing, so the run ends as it goes.
  if (committed) {
    ReleaseSRWLockExclusive(&heldSignalsLock());
    std::signal(signal, removeTemporaryAndEnd);
    return;
  }
  removePending();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Closing the console window, logging off and shutting down end the run
// without a signal the C runtime passes on; the temporary file goes first.
// Ctrl-C and Ctrl-Break go on to the runtime's own handler.
BOOL WINAPI removeTemporaryAtConsoleEnd(DWORD event) {
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    AcquireSRWLockExclusive(&heldSignalsLock());
    removePending();
  }
  return FALSE;
}
#else
// A signal that the program's own fault raises: returning from its handler
// would only run into the fault again.
bool raisedByAFault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP ||
         signal == SIGSYS || signal == SIGABRT;
}

extern "C" void removeTemporaryAndEnd(int signal) {
  // The new archive is in place: a signal from then on (also one held back
  // during the rename) would report an interruption that changed nothing, so
  // the run ends as it goes, with its own status.
  if (committed && !raisedByAFault(signal)) return;
  removePending();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
#endif

// Every signal that would end the run removes the temporary file first. One
// ignored at start (under nohup, or SIGINT in a background job) stays ignored.
void handleEndingSignals() {
  static bool handled = false;
  if (handled) return;
  handled = true;
#ifdef _WIN32
  for (int signal : {SIGINT, SIGTERM, SIGBREAK}) {
    if (std::signal(signal, removeTemporaryAndEnd) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
  SetConsoleCtrlHandler(removeTemporaryAtConsoleEnd, TRUE);
#else
  for (int signal : catchableEndingSignals()) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_IGN) continue;
    // Past a file size limit a write fails, instead of ending the run unannounced.
    action.sa_handler = signal == SIGXFSZ ? SIG_IGN : removeTemporaryAndEnd;
    // The signal raised again in the handler ends the run at once; once the
    // handler returns instead, the call it interrupted goes on.
    action.sa_flags = SA_NODEFER | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
#endif
}

void notePending(const fs::path& temporary) {
  const auto& native = temporary.native();
  if (native.size() >= std::size(pendingTemporary)) return;
  std::copy(native.begin(), native.end(), pendingTemporary);
  pendingTemporary[native.size()] = 0;
  havePending = 1;
}

// Creates a new file that did not exist before.
std::FILE* createExclusively(const fs::path& path) {
#ifdef _WIN32
  // Shared for deletion, so that the handler of an ending signal can remove
  // it while it is still open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS     ? EEXIST
            : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
            : error == ERROR_DISK_FULL                                      ? ENOSPC
                                                                            : EACCES;
    return nullptr;
  }
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(file);
    return nullptr;
  }
  return _fdopen(descriptor, "wb");
#else
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
#endif
}

bool mayWrite(const fs::path& path) {
#ifdef _WIN32
  return _waccess(path.c_str(), 2) == 0;
#else
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
#endif
}

// Gives the new file the old one's mode and, where the user may, its owner and
// group; says so where it may not.
void keepOwnerAndMode(const Replacement& replacement) {
#ifdef _WIN32
  std::error_code failure;
  fs::file_status old = fs::status(replacement.target, failure);
  if (!failure && fs::exists(old)) fs::permissions(replacement.temporary, old.permissions(), failure);
#else
  struct stat old;
  if (stat(replacement.target.c_str(), &old) != 0) return;
  int descriptor = fileno(replacement.file);
  struct stat now;
  bool sameOwner = fstat(descriptor, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
  if (!sameOwner && fchown(descriptor, old.st_uid, old.st_gid) != 0) {
    // The group alone, where the user belongs to it.
    if (fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) == 0) now.st_gid = old.st_gid;
    complain(nameOf(replacement.target) + ": keeps its mode, but now belongs to user " + std::to_string(now.st_uid) +
             ", group " + std::to_string(now.st_gid) + " instead of user " + std::to_string(old.st_uid) +
             ", group " + std::to_string(old.st_gid) + ": only root may give a file away");
  }
  // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
  fchmod(descriptor, old.st_mode & 07777);
#endif
}

bool flushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

}  // namespace

bool beginReplacement(const fs::path& target, Replacement& replacement, std::string& why) {
  std::error_code error;
  replacement.target = target;
  fs::file_status link = fs::symlink_status(target, error);
  if (fs::is_symlink(link)) {
    replacement.target = fs::canonical(target, error);
    if (error == std::errc::no_such_file_or_directory) {
      why = nameOf(target) + ": a symbolic link to a file that does not exist";
      return false;
    }
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    why = nameOf(target) + ": " + error.message();
    return false;
  }
  // Only a file is replaced: a device, a pipe or a socket of the name (such
  // as /dev/null) stays what it is.
  if (fs::exists(link) && !fs::is_regular_file(fs::status(replacement.target, error))) {
    why = nameOf(target) + ": not a regular file";
    return false;
  }
  // The new file replaces the old only where the old one could be written:
  // a read-only file stays read-only, though the rename needs only the directory.
  if (fs::exists(link) && !mayWrite(replacement.target)) {
    why = nameOf(target) + ": " + std::strerror(errno);
    return false;
  }
  handleEndingSignals();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".";
    name += nameOf(replacement.target.filename());
    name += ".kelmpack-" + std::to_string(random() % 1000000000u);
    replacement.temporary = replacement.target.parent_path() / pathOf(name);
    SignalsHeld held;
    replacement.file = createExclusively(replacement.temporary);
    if (replacement.file) {
      notePending(replacement.temporary);
      return true;
    }
    if (errno != EEXIST) break;
  }
  why = "cannot create a temporary file beside " + nameOf(target) + ": " + std::strerror(errno);
  return false;
}

bool writeReplacement(Replacement& replacement, const uint8_t* bytes, size_t count, std::string& why) {
  if (std::fwrite(bytes, 1, count, replacement.file) == count) return true;
  why = "cannot write " + nameOf(replacement.target) + ": " + std::strerror(errno);
  return false;
}

bool copyIntoReplacement(Replacement& replacement, std::FILE* from, const std::string& fromName, int64_t count,
                         Progress& progress, int64_t& done, std::string& why) {
  std::vector<uint8_t> buffer(1 << 16);
  while (count > 0) {
    size_t step = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
    size_t got = std::fread(buffer.data(), 1, step, from);
    if (got < step) {
      why = fromName + ": " + (std::ferror(from) ? std::strerror(errno) : "shorter than it was");
      return false;
    }
    if (!writeReplacement(replacement, buffer.data(), got, why)) return false;
    count -= static_cast<int64_t>(got);
    done += static_cast<int64_t>(got);
    showProgress(progress, done);
  }
  return true;
}

bool copyWholeFileIntoReplacement(Replacement& replacement, std::FILE* from, const std::string& fromName, int64_t size,
                                  Progress& progress, int64_t& done, std::string& why) {
  if (!copyIntoReplacement(replacement, from, fromName, size, progress, done, why)) return false;
  if (std::fgetc(from) == EOF && !std::ferror(from)) return true;
  why = fromName + ": " + (std::ferror(from) ? std::strerror(errno) : "changed while it was packed: longer than it was");
  return false;
}

bool commitReplacement(Replacement& replacement, std::string& why) {
  keepOwnerAndMode(replacement);
  bool written = flushToDisk(replacement.file);
  int error = written ? 0 : errno;
  if (std::fclose(replacement.file) != 0 && written) {
    written = false;
    error = errno;
  }
  replacement.file = nullptr;
  if (!written) {
    why = "cannot write " + nameOf(replacement.target) + ": " + std::strerror(error);
    abandonReplacement(replacement);
    return false;
  }
  std::error_code failure;
  {
    SignalsHeld held;
    fs::rename(replacement.temporary, replacement.target, failure);
    if (!failure) {
      havePending = 0;
      committed = 1;
    }
  }
  if (failure) {
    why = "cannot put the new " + nameOf(replacement.target) + " in place: " + failure.message();
    abandonReplacement(replacement);
    return false;
  }
  return true;
}

void abandonReplacement(Replacement& replacement) {
  if (replacement.file) std::fclose(replacement.file);
  replacement.file = nullptr;
  std::error_code ignored;
  SignalsHeld held;
  fs::remove(replacement.temporary, ignored);
  havePending = 0;
}
