// A Windows program that the wine tests run in a folder: it plays steps
// against the Windows host's setting aside of the file NAME in the current
// directory, one line printed a step:
//   aside     set the file aside, as the answer to a question does
//   create    create a new file under the name and write "new" into it
//   discard   delete what was set aside
//   restore   put it back under its name
//   take      another program's file "taker" at the name, made past the host
//   lock      make the file set aside read-only, past the host
//   drop      delete the new file through the host, as a run undoes it
//   close     close the console window, which ends the program
//   squat     files "taken" at the names that the process id and a count
//             would give, made past the host, as another user could
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/win32/Win32Host.h"
#include "tests/win32/ConsoleClose.h"

namespace {

const char* answerName(const HostResult& result) {
  switch (result.answer) {
    case HostAnswer::Done: return "done";
    case HostAnswer::FileNotFound: return "not found";
    case HostAnswer::AccessDenied: return "access denied";
    case HostAnswer::DeviceFailure: return result.failure.sharingViolation ? "sharing violation" : "device failure";
    default: return "refused";
  }
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The one entry of the current directory whose name begins with the run's own prefix.
std::wstring asideName() {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(L".kelmbrix-*", &found);
  if (search == INVALID_HANDLE_VALUE) return L"";
  FindClose(search);
  return found.cFileName;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  _setmode(_fileno(stdout), _O_BINARY);
  Win32Host host;
  Win32Files& files = host.files;
  host.process.takeOverSettings();  // the run's console handler
  uint8_t drive = files.currentDrive();
  std::string directory;
  if (!files.currentDirectory(drive, directory).done()) return 2;
  std::string name = std::string(1, static_cast<char>(drive)) + ":\\" + (directory.empty() ? "" : directory + "\\") +
                     argv[1];
  FileIdentity created;
  for (int i = 2; i < argc; ++i) {
    std::string step = argv[i];
    if (step == "aside") {
      HostHandle handle = 0;
      FileIdentity identity;
      HostResult result = files.openExisting(name, handle);
      if (result.done()) {
        result = files.identifyHandle(handle, identity);
        files.closeFile(handle);
      }
      if (result.done()) result = files.setAsideFile(name, identity);
      say(std::string("aside ") + answerName(result));
    } else if (step == "create") {
      HostHandle handle = 0;
      HostResult result = files.createFile(name, handle);
      if (result.done()) {
        uint32_t moved = 0;
        files.identifyHandle(handle, created);
        result = files.writeFile(handle, reinterpret_cast<const uint8_t*>("new"), 3, moved);
        files.closeFile(handle);
      }
      say(std::string("create ") + answerName(result));
    } else if (step == "discard") {
      say(std::string("discard ") + answerName(files.discardSetAside()));
    } else if (step == "restore") {
      files.restoreSetAside();
      say("restored");
    } else if (step == "take") {
      HANDLE file = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD written = 0;
      bool taken = file != INVALID_HANDLE_VALUE && WriteFile(file, "taker", 5, &written, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      say(taken ? "taken" : "not taken");
    } else if (step == "lock") {
      std::wstring aside = asideName();
      DWORD attributes = aside.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(aside.c_str());
      bool locked = attributes != INVALID_FILE_ATTRIBUTES &&
                    SetFileAttributesW(aside.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
      say(locked ? "locked" : "not locked");
    } else if (step == "close") {
      deliverConsoleEvent(CTRL_CLOSE_EVENT);
      say("survived");
    } else if (step == "squat") {
      bool squatted = true;
      for (int count = 1; count <= 16; ++count) {
        std::string squat = ".kelmbrix-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count);
        HANDLE file = CreateFileA(squat.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        squatted = squatted && file != INVALID_HANDLE_VALUE && WriteFile(file, "taken", 5, &written, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      }
      say(squatted ? "squatted" : "not squatted");
    } else if (step == "drop") {
      say(std::string("drop ") + answerName(files.deleteFile(name, created)));
    } else {
      say("unknown step " + step);
      return 2;
    }
  }
  return 0;
}
