// An in-memory host: folders of files under host names, a text screen, a
// keyboard queue and redirected streams held in memory, so that whole runs of
// the program can be made and inspected inside one process. DOS names find
// the files by the same name rules as on a real disk.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "host/Host.h"
#include "host/names/FolderNames.h"

// Thrown by exitProcess: ends the run and carries its exit status.
struct MemoryHostExit {
  int status;
};

// Thrown when the program waits for a key that the run's script does not hold.
struct MemoryHostStalled {};

struct MemoryFile {
  std::vector<uint8_t> data;
  bool readOnly = false;
  bool unreadable = false;  // may be written but not read
  bool hidden = false;
  bool characterDevice = false;
  uint64_t node = 0;
  int writeOpenings = 0;  // how often a handle got write access to it
};

// The file services that can be made to fail.
enum class HostCall : uint8_t {
  OpenExisting,
  GainWriteAccess,
  CreateFile,
  CloseFile,
  ReadFile,
  WriteFile,
  SeekFile,
  FileLength,
  ExtendFile,
  DeleteFile,
  FindFiles,
  CurrentDirectory,
  DeviceInformation,
  SetRawMode,
  IdentifyHandle,
  IdentifyName,
};

// An answer forced onto one call. Done lets the call go ahead, except that a
// transfer then moves at most `moved` bytes (a short read or write). A failing
// close still releases the handle, as an operating system does.
struct InjectedAnswer {
  HostResult result;
  uint32_t moved = 0;
};

// A whole machine in one object, handed to a run as its three services.
class MemoryHost : public HostFiles, public HostConsole, public HostProcess {
 public:
  MemoryHost();

  Host services() { return Host{*this, *this, *this}; }

  // Set-up and inspection, as another program sees the disk. Names are paths
  // from the root of drive C ("C:\GAMES\A.TXT"), their components the host
  // names (code page 437) that they stand for exactly. A folder is made with
  // the folders above it.
  void addDirectory(const std::string& name);
  MemoryFile& addFile(const std::string& name, const std::vector<uint8_t>& data = {});
  bool hasFile(const std::string& name) const;
  const MemoryFile* file(const std::string& name) const;
  std::vector<std::string> fileNames() const;
  std::vector<std::string> directoryNames() const;
  int openHandleCount() const { return static_cast<int>(handles_.size()); }
  // The screen's row as its glyph bytes.
  std::string screenRow(int row) const;

  std::string currentDirectoryName = "GAMES";  // on drive C
  std::string tail;
  ConsoleArrangement arrangement{true, true};
  DisplayMode mode{};
  std::deque<KeyStroke> keys;     // the keyboard queue
  std::deque<KeyStroke> keysAfterFlush;  // keys typed after the type-ahead is flushed
  std::deque<uint8_t> input;      // a redirected standard input
  std::string output;             // what reached a redirected standard output
  SystemVersion version{5, 0};
  bool memory = true;
  std::vector<uint32_t> writeCounts;  // the count of every file write, in order
  int beeps = 0;
  int settingsTakenOver = 0;
  int settingsGivenBack = 0;
  int keysFlushed = 0;
  int exitStatus = -1;
  // Asked before every file service call with the call and its number in the
  // run (counting from 1 over all file calls); an answer replaces the call's own.
  std::function<std::optional<InjectedAnswer>(HostCall call, int number)> injector;
  int fileCalls = 0;
  // The bytes that all files together may hold; a write that would pass it
  // moves only what still fits, as on a full disk.
  uint64_t capacity = UINT64_MAX;
  // The longest file the disk takes; extending a file past it fails as on a
  // full disk. A hole takes no capacity but is held here as zeros.
  uint64_t largestFile = UINT64_MAX;
  // Polls of an empty keyboard queue after which the run counts as stalled.
  int pollLimit = 1000;
  // The keyboard's terminal goes away once the queue is empty.
  bool keyboardGoesAway = false;
  // Names are routed to devices as Windows routes them.
  bool windowsDevices = false;
  // Stops and continues still to be reported, and where the cursor stands after them.
  int stopsToReport = 0;
  std::vector<uint64_t> extendedLengths;  // the length of every file extension, in order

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
  HostResult setRawMode(HostHandle handle) override;
  HostResult identifyHandle(HostHandle handle, FileIdentity& identity) override;
  HostResult identifyName(const DosName& name, FileIdentity& identity) override;
  bool routesToDevice(const DosName& name) override;

  ConsoleArrangement consoleArrangement() override { return arrangement; }
  void writeOutput(const uint8_t* bytes, size_t count) override;
  bool readInputByte(uint8_t& byte) override;
  DisplayMode displayMode() override { return mode; }
  void drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t attribute) override;
  void setCursor(int row, int column) override;
  void scrollUp(int firstRow, int lastRow) override;
  void clearRows(int firstRow, int lastRow) override;
  void beep() override { ++beeps; }
  KeyPoll takeKey(KeyStroke& key) override;
  bool resumedAfterStop() override;
  void flushTypeAhead() override;
  KeyStroke waitForKey() override;

  SystemVersion systemVersion() override { return version; }
  bool memoryAvailable() override { return memory; }
  std::string commandTail() override { return tail; }
  void takeOverSettings() override { ++settingsTakenOver; }
  void giveBackSettings() override { ++settingsGivenBack; }
  [[noreturn]] void exitProcess(int status) override;

  int cursorRow = 1;
  int cursorColumn = 1;

 private:
  // A folder's entry: a file, or a folder when file is null.
  struct MemoryEntry {
    std::string name;  // UTF-8
    std::shared_ptr<MemoryFile> file;
  };
  // A folder's entries in directory order. A folder that was never made holds
  // the files added into it, which no name reaches.
  struct MemoryFolder {
    bool exists = false;
    std::vector<MemoryEntry> entries;
  };
  // The folders as the name rules see them.
  class DiskFolders;
  struct OpenFile {
    std::shared_ptr<MemoryFile> file;
    std::string folder;  // where the entry it was opened by stands, and its name
    std::string entry;
    bool canRead = false;
    bool canWrite = false;
    int64_t position = 0;
  };
  // A file set aside, and once the run creates its replacement, the new
  // file's name and node.
  struct SetAsideEntry {
    std::string folder;
    MemoryEntry entry;
    std::string createdName;
    uint64_t createdNode = 0;
  };

  std::optional<InjectedAnswer> injected(HostCall call);
  uint64_t bytesStored() const;
  FolderMapping mapName(const DosName& name, MappedFolderName& mapped);
  MemoryEntry* entryAt(const std::string& folder, const std::string& name);
  const MemoryEntry* entryAt(const std::string& folder, const std::string& name) const;
  // Puts an entry at the end of the folder's order, in place of one of its name.
  void putEntry(const std::string& folder, MemoryEntry entry);
  void removeEntry(const std::string& folder, const std::string& name);
  void makeFolder(const std::string& path);

  std::vector<std::string> entryNames(bool files) const;
  std::map<std::string, MemoryFolder> folders_;  // by path from the root, as FolderNames names them
  FolderNames names_;                            // the run's view of the folders
  std::vector<SetAsideEntry> setAside_;
  std::vector<std::shared_ptr<MemoryFile>> unplaced_;  // added under a name no run reaches: the root, another drive
  std::map<HostHandle, OpenFile> handles_;
  std::vector<std::vector<uint8_t>> screen_;
  HostHandle nextHandle_ = 5;
  uint64_t nextNode_ = 1;
  int emptyPolls_ = 0;
};
