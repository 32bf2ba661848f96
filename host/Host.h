// The services that the programs need from the machine, in the terms of the
// DOS and PC BIOS services they replace, in three interfaces: files, console
// and process. The runtime reaches the operating system only through them;
// each backend translates its own error codes into the answers below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Names handed to the file services are fully resolved DOS names in code page
// 437: drive letter, colon, "\"-separated upper-case components ("C:\GAMES\A.TXT").
using DosName = std::string;

using HostHandle = int32_t;

enum class HostAnswer : uint8_t {
  Done,
  FileNotFound,
  PathNotFound,
  AccessDenied,
  SharingViolation,
  LockViolation,
  DirectoryFull,
  DiskFull,  // no room for more bytes: a full disk or an exceeded file size limit
  TooManyOpenFiles,
  NoSuchDrive,
  DeviceFailure,  // a critical device error; see HostResult::failure
  Refused,        // any other refusal
};

// A critical device error as the operating system reports it.
enum class DeviceFailureKind : uint8_t {
  WriteProtected,
  UnknownUnit,
  NotReady,
  UnknownMedium,
  OutOfPaper,
  WriteFault,
  ReadFault,
  GeneralFailure,
};

struct DeviceFailure {
  DeviceFailureKind kind = DeviceFailureKind::GeneralFailure;
  bool isDisk = true;
  bool sharingViolation = false;
};

struct HostResult {
  HostAnswer answer = HostAnswer::Done;
  DeviceFailure failure{};  // meaningful only when answer is DeviceFailure

  bool done() const { return answer == HostAnswer::Done; }
};

enum class SeekOrigin : uint8_t { Start, Current, End };

struct DeviceInformation {
  bool isCharacterDevice = false;
  bool isConsoleInput = false;
  bool isConsoleOutput = false;
};

// Identifies the file behind a name or a handle, whatever the name's spelling.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t node = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct ConsoleArrangement {
  bool inputRedirected = false;
  bool outputRedirected = false;
};

// The text display in the manner of the PC's video service. Rows and columns
// count from 1.
struct DisplayMode {
  int width = 80;
  int rows = 25;
  int cursorRow = 1;
  int cursorColumn = 1;
};

// One key from the keyboard queue: character code and PC scan code.
struct KeyStroke {
  uint8_t character = 0;
  uint8_t scanCode = 0;
};

// What a look at the keyboard found. InputGone: the keyboard's terminal has
// gone away (hung up, closed, failing), so no key can come any more.
enum class KeyPoll : uint8_t { Key, NoKey, InputGone };

struct SystemVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
};

// The file services: what DOS's file functions gave a program.
class HostFiles {
 public:
  virtual ~HostFiles() = default;

  // Opens an existing file without write access: for reading where reading
  // is granted, else, where only writing would be, with no access until it is
  // gained; refused when neither is granted.
  virtual HostResult openExisting(const DosName& name, HostHandle& handle) = 0;
  // Gives a handle from openExisting write access to the very file it is open
  // on, keeping its read access; the handle's file position is 0 afterwards,
  // and the handle itself may change. Refused as a write through a handle
  // without write access is when the file may not be written in place (no
  // permission, a link, other hard links, a file mounted from elsewhere) or
  // the name no longer finds that file.
  virtual HostResult gainWriteAccess(HostHandle& handle) = 0;
  // Creates a new, empty file, open for reading and writing.
  virtual HostResult createFile(const DosName& name, HostHandle& handle) = 0;
  virtual HostResult closeFile(HostHandle handle) = 0;
  virtual HostResult readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) = 0;
  virtual HostResult writeFile(HostHandle handle, const uint8_t* source, uint32_t count, uint32_t& moved) = 0;
  virtual HostResult seekFile(HostHandle handle, int64_t offset, SeekOrigin origin, int64_t& reached) = 0;
  // Whether readFileAt serves: a host without it is read by seekFile and readFile.
  virtual bool readsAtOffset() const { return false; }
  // Reads as readFile does but from offset on, in one call, leaving the
  // handle's file position where it was.
  virtual HostResult readFileAt(HostHandle, int64_t, uint8_t*, uint32_t, uint32_t& moved) {
    moved = 0;
    return HostResult{HostAnswer::Refused, {}};
  }
  // The length of the file open on the handle, in one question; the handle's
  // file position does not move.
  virtual HostResult fileLength(HostHandle handle, int64_t& length) = 0;
  // Makes a file that is shorter than length that long, without writing: the
  // new bytes read as zeros and, where the file system has holes, take no room.
  // A longer file stays as it is; the handle's file position does not move.
  virtual HostResult extendFile(HostHandle handle, int64_t length) = 0;
  // Deletes the file at the name only while the name still finds the file of
  // that identity; FileNotFound when it finds another one.
  virtual HostResult deleteFile(const DosName& name, const FileIdentity& expected) = 0;
  // Takes the file away from its name as deleteFile does, but keeps it aside
  // until discardSetAside or restoreSetAside, so that a replacement that
  // cannot be made loses nothing. A host that cannot keep a file aside
  // deletes it at once.
  virtual HostResult setAsideFile(const DosName& name, const FileIdentity& expected) {
    return deleteFile(name, expected);
  }
  // Deletes the files set aside: their names have their replacements. A
  // refusal answers as deleteFile's would, and leaves the refused file aside.
  virtual HostResult discardSetAside() { return HostResult{}; }
  // Puts the files set aside back under their names where those are still
  // free; one whose name was taken meanwhile stays where it was set aside.
  virtual void restoreSetAside() {}
  // The names of the ordinary files (not hidden, not system, not directories)
  // whose names match the last component of pattern, which may hold "*" and
  // "?", in directory order.
  virtual HostResult findFiles(const DosName& pattern, std::vector<std::string>& names) = 0;
  virtual uint8_t currentDrive() = 0;  // 'A' to 'Z'
  // The current directory of a drive without drive letter and without leading
  // or trailing "\" ("" at the root); NoSuchDrive when the drive does not exist.
  virtual HostResult currentDirectory(uint8_t drive, std::string& directory) = 0;
  virtual HostResult deviceInformation(HostHandle handle, DeviceInformation& information) = 0;
  virtual HostResult setRawMode(HostHandle handle) = 0;
  virtual HostResult identifyHandle(HostHandle handle, FileIdentity& identity) = 0;
  // The file the name finds; a link that leads nowhere is itself that file.
  virtual HostResult identifyName(const DosName& name, FileIdentity& identity) = 0;
  // Whether the system takes the name for one of its devices rather than a
  // file in the folder it names, as Windows does with "CON" or "NUL.X".
  virtual bool routesToDevice(const DosName& name) = 0;
};

// The console services: the display and keyboard of the PC's BIOS, or the
// redirected standard streams.
class HostConsole {
 public:
  virtual ~HostConsole() = default;

  virtual ConsoleArrangement consoleArrangement() = 0;
  // Bytes for a redirected standard output, written before the call returns.
  virtual void writeOutput(const uint8_t* bytes, size_t count) = 0;
  // One byte of a redirected standard input; false at its end.
  virtual bool readInputByte(uint8_t& byte) = 0;
  virtual DisplayMode displayMode() = 0;
  virtual void drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t attribute) = 0;
  virtual void setCursor(int row, int column) = 0;
  // Scrolls rows firstRow..lastRow up by one; the freed row is blank.
  virtual void scrollUp(int firstRow, int lastRow) = 0;
  virtual void clearRows(int firstRow, int lastRow) = 0;
  virtual void beep() = 0;
  // Takes the next key from the keyboard queue. May wait a few milliseconds
  // for one, so that a polling loop stays idle.
  virtual KeyPoll takeKey(KeyStroke& key) = 0;
  // True once after the program was stopped and continued (job control): the
  // host has taken the terminal back into the run's modes, and the cursor may
  // stand elsewhere now; displayMode() tells where.
  virtual bool resumedAfterStop() = 0;
  virtual void flushTypeAhead() = 0;
  virtual KeyStroke waitForKey() = 0;
};

// The process services: the system's version, the command line, the
// settings the run takes over and the end of the process.
class HostProcess {
 public:
  virtual ~HostProcess() = default;

  virtual SystemVersion systemVersion() = 0;
  virtual bool memoryAvailable() = 0;
  // The bytes of the command line after the program's name, at most 126.
  virtual std::string commandTail() = 0;
  // Takes over the settings the run changes (terminal modes, break handling)
  // and gives them back exactly as found. A host may keep its handling of
  // breaks and signals until the process ends, so that a break in the run's
  // last moments cannot end it.
  virtual void takeOverSettings() = 0;
  virtual void giveBackSettings() = 0;
  [[noreturn]] virtual void exitProcess(int status) = 0;
};

// The services of one machine as a run is handed them: each user takes only
// the interfaces it needs.
struct Host {
  HostFiles& files;
  HostConsole& console;
  HostProcess& process;
};
