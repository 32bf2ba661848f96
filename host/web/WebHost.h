// The host services in a web page. Files are those of one folder that the
// page holds a handle on (a folder the user picked, or the page's own
// origin-private one), reached through the browser's asynchronous file
// system calls, during which the run is suspended (Asyncify) while the page
// goes on; the archive is the file the page was given, held in memory. The
// console is a text screen drawn into the page, keys come from the page's
// key events. The page prepares a run through the functions of
// WebExports.cpp before the program's entry starts it.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host/Host.h"
#include "host/web/WebFolder.h"
#include "host/web/WebScreen.h"

// What the page hands over before the run starts.
struct WebRunSetup {
  std::string archiveName;      // UTF-8, the name the run is given
  std::vector<uint8_t> archive; // its bytes
  WebFolder folder;             // the chosen folder's listing
};

WebRunSetup& webRunSetup();
WebScreen& webScreen();
// A key event's bytes, in the form a terminal sends them; false when they make no key.
bool queueWebKey(const std::string& bytes);

class WebFiles final : public HostFiles {
 public:
  WebFiles();

  HostResult openExisting(const DosName& name, HostHandle& handle) override;
  HostResult gainWriteAccess(HostHandle& handle) override;
  HostResult createFile(const DosName& name, HostHandle& handle) override;
  HostResult closeFile(HostHandle handle) override;
  HostResult readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) override;
  HostResult writeFile(HostHandle handle, const uint8_t* source, uint32_t count, uint32_t& moved) override;
  HostResult seekFile(HostHandle handle, int64_t offset, SeekOrigin origin, int64_t& reached) override;
  HostResult fileLength(HostHandle handle, int64_t& length) override;
  HostResult extendFile(HostHandle handle, int64_t length) override;
  HostResult deleteFile(const DosName& name, const FileIdentity& expected) override;
  HostResult setAsideFile(const DosName& name, const FileIdentity& expected) override;
  HostResult discardSetAside() override;
  void restoreSetAside() override;
  HostResult findFiles(const DosName& pattern, std::vector<std::string>& names) override;
  uint8_t currentDrive() override { return 'C'; }
  HostResult currentDirectory(uint8_t drive, std::string& directory) override;
  HostResult deviceInformation(HostHandle handle, DeviceInformation& information) override;
  HostResult setRawMode(HostHandle) override { return HostResult{}; }
  HostResult identifyHandle(HostHandle handle, FileIdentity& identity) override;
  HostResult identifyName(const DosName& name, FileIdentity& identity) override;
  bool routesToDevice(const DosName&) override { return false; }

 private:
  struct OpenFile {
    size_t entry = 0;
    int browserFile = 0;  // the page's number for the open file; 0 for the archive
    bool canWrite = false;
    int64_t position = 0;
    int64_t length = 0;
  };

  // A file set aside: gone from the run's view, but left in the folder with
  // its bytes, and its handle kept, until its replacement is committed.
  struct SetAside {
    size_t entry = 0;
    int browserFile = 0;
    bool replaced = false;  // a creation took it over
  };

  FolderLookup lookUp(const DosName& name) const;
  OpenFile* openFile(HostHandle handle);

  WebRunSetup& setup_;
  std::map<HostHandle, OpenFile> handles_;
  std::vector<SetAside> setAside_;
  HostHandle nextHandle_ = 5;
};

class WebConsole final : public HostConsole {
 public:
  ConsoleArrangement consoleArrangement() override { return ConsoleArrangement{false, false}; }
  void writeOutput(const uint8_t* bytes, size_t count) override;
  bool readInputByte(uint8_t&) override { return false; }
  DisplayMode displayMode() override;
  void drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t attribute) override;
  void setCursor(int row, int column) override;
  void scrollUp(int firstRow, int lastRow) override;
  void clearRows(int firstRow, int lastRow) override;
  void beep() override;
  KeyPoll takeKey(KeyStroke& key) override;
  bool resumedAfterStop() override { return false; }
  void flushTypeAhead() override;
  KeyStroke waitForKey() override;
};

class WebProcess final : public HostProcess {
 public:
  SystemVersion systemVersion() override { return SystemVersion{5, 0}; }
  bool memoryAvailable() override { return true; }
  std::string commandTail() override;
  void takeOverSettings() override {}
  void giveBackSettings() override {}
  [[noreturn]] void exitProcess(int status) override;
};

// The three services of one run in the page. It has no command line: the
// archive's name is its command tail.
class WebHost {
 public:
  explicit WebHost(int = 0, char** = nullptr) {}

  Host services() { return Host{files, console, process}; }

  WebFiles files;
  WebConsole console;
  WebProcess process;
};
