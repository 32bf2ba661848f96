// The host services on Windows: the wide Win32 file API, the console's screen
// buffer as the text display and its input events as the keyboard.
#pragma once

#include <memory>

#include "host/Host.h"

struct Win32FileState;
struct Win32ConsoleState;

class Win32Files final : public HostFiles {
 public:
  Win32Files();
  ~Win32Files() override;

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
  uint8_t currentDrive() override;
  HostResult currentDirectory(uint8_t drive, std::string& directory) override;
  HostResult deviceInformation(HostHandle handle, DeviceInformation& information) override;
  HostResult setRawMode(HostHandle handle) override;
  HostResult identifyHandle(HostHandle handle, FileIdentity& identity) override;
  HostResult identifyName(const DosName& name, FileIdentity& identity) override;
  bool routesToDevice(const DosName& name) override;

  // The state that the ending on a closed console window closes the files of.
  Win32FileState& state() { return *state_; }

 private:
  std::unique_ptr<Win32FileState> state_;
};

class Win32Console final : public HostConsole {
 public:
  explicit Win32Console(Win32ConsoleState& state) : state_(&state) {}

  ConsoleArrangement consoleArrangement() override;
  void writeOutput(const uint8_t* bytes, size_t count) override;
  bool readInputByte(uint8_t& byte) override;
  DisplayMode displayMode() override;
  void drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t attribute) override;
  void setCursor(int row, int column) override;
  void scrollUp(int firstRow, int lastRow) override;
  void clearRows(int firstRow, int lastRow) override;
  void beep() override;
  KeyPoll takeKey(KeyStroke& key) override;
  bool resumedAfterStop() override;
  void flushTypeAhead() override;
  KeyStroke waitForKey() override;

 private:
  Win32ConsoleState* state_;
};

class Win32Process final : public HostProcess {
 public:
  // files: the run's files, closed when the console window closes.
  Win32Process(Win32ConsoleState& state, Win32Files& files);
  ~Win32Process() override;

  SystemVersion systemVersion() override;
  bool memoryAvailable() override;
  std::string commandTail() override;
  void takeOverSettings() override;
  void giveBackSettings() override;
  [[noreturn]] void exitProcess(int status) override;

 private:
  Win32ConsoleState* state_;
};

// The three services of one run over the process's console. The command
// line is taken raw, as DOS handed it over, so the arguments go unused.
class Win32Host {
 public:
  Win32Host(int argc = 0, char** argv = nullptr);
  ~Win32Host();

  Host services() { return Host{files, console, process}; }

 private:
  std::unique_ptr<Win32ConsoleState> consoleState_;

 public:
  Win32Files files;
  Win32Console console;
  // Last, so that it gives the console back before the rest goes.
  Win32Process process;
};
