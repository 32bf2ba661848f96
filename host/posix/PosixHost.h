// The host services on a POSIX system: files, the terminal and the process,
// each with its state in a structure of its own source file.
#pragma once

#include <memory>

#include "host/Host.h"

struct PosixFileState;
struct PosixTerminalState;
struct PosixProcessState;

class PosixFiles final : public HostFiles {
 public:
  // terminal: the run's terminal, whose drawing a long copy sends out; none
  // for a program without a console of its own.
  explicit PosixFiles(PosixTerminalState* terminal = nullptr);
  ~PosixFiles() override;

  HostResult openExisting(const DosName& name, HostHandle& handle) override;
  HostResult gainWriteAccess(HostHandle& handle) override;
  HostResult createFile(const DosName& name, HostHandle& handle) override;
  HostResult closeFile(HostHandle handle) override;
  HostResult readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) override;
  HostResult writeFile(HostHandle handle, const uint8_t* source, uint32_t count, uint32_t& moved) override;
  HostResult seekFile(HostHandle handle, int64_t offset, SeekOrigin origin, int64_t& reached) override;
  bool readsAtOffset() const override { return true; }
  HostResult readFileAt(HostHandle handle, int64_t offset, uint8_t* destination, uint32_t count,
                        uint32_t& moved) override;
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
  // Every name is a file's here; devices are reached only by their paths.
  bool routesToDevice(const DosName&) override { return false; }

  // Called before a wait for a key: the files may change meanwhile.
  void forgetLengthAtOpen();

 private:
  // openExisting, reading the directory's listing anew once where the entry
  // the kept listing names is gone, when so allowed.
  HostResult openExistingWith(const DosName& name, HostHandle& handle, bool mayReadAnew);
  // deleteFile, or with keepAside setAsideFile.
  HostResult removeFile(const DosName& name, const FileIdentity& expected, bool keepAside);
  // readFile from the handle's position when offset is -1, else readFileAt.
  HostResult readFileFrom(HostHandle handle, int64_t offset, uint8_t* destination, uint32_t count, uint32_t& moved);

  std::unique_ptr<PosixFileState> files_;
  PosixTerminalState* terminal_;
};

class PosixTerminal final : public HostConsole {
 public:
  // files: the run's files, which a wait for a key tells that they may change.
  PosixTerminal(PosixTerminalState& terminal, PosixFiles& files) : terminal_(&terminal), files_(&files) {}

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
  PosixTerminalState* terminal_;
  PosixFiles* files_;
};

class PosixProcess final : public HostProcess {
 public:
  PosixProcess(int argc, char** argv, PosixTerminalState& terminal);
  ~PosixProcess() override;

  SystemVersion systemVersion() override;
  bool memoryAvailable() override;
  std::string commandTail() override;
  void takeOverSettings() override;
  void giveBackSettings() override;
  [[noreturn]] void exitProcess(int status) override;

 private:
  std::unique_ptr<PosixProcessState> process_;
  PosixTerminalState* terminal_;
};

// The three services of one run over the process's terminal.
class PosixHost {
 public:
  PosixHost(int argc, char** argv);
  ~PosixHost();

  Host services() { return Host{files, terminal, process}; }

 private:
  std::unique_ptr<PosixTerminalState> terminalState_;

 public:
  PosixFiles files;
  PosixTerminal terminal;
  // Last, so that it gives the terminal back before the rest goes.
  PosixProcess process;
};
