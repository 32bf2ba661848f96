#include "host/web/WebHost.h"

#include <emscripten.h>

#include <algorithm>
#include <cstring>

#include "format/Cp437.h"
#include "format/DosNames.h"
#include "host/terminal/KeyDecoder.h"

// The page's side of the file and console services (WebHostLibrary.js). The
// file calls suspend the run until the browser answers: a count or 0 when
// done, else one of the BrowserAnswer codes, negated.
extern "C" {
int webBrowserOpen(const char* name, double* size);
int webBrowserCreate(const char* name, int setAside);
int webBrowserSetAside(const char* name);
int webBrowserRead(int file, double offset, uint8_t* destination, uint32_t count);
int webBrowserWrite(int file, double offset, const uint8_t* source, uint32_t count);
int webBrowserGainWrite(int file);
int webBrowserTruncate(int file, double length);
int webBrowserClose(int file);
int webBrowserRemove(const char* name);
int webBrowserWaitForKey(int milliseconds);
void webBrowserScreenChanged();
void webBrowserBeep();
}

namespace {

enum BrowserAnswer : int {
  BrowserNotFound = 1,
  BrowserDenied = 2,
  BrowserFull = 3,
  BrowserBusy = 4,
  BrowserRefused = 5,
};

HostResult answer(HostAnswer a) { return HostResult{a, {}}; }

HostResult fromBrowser(int code) {
  switch (-code) {
    case BrowserNotFound: return answer(HostAnswer::FileNotFound);
    case BrowserDenied: return answer(HostAnswer::AccessDenied);
    case BrowserFull: return answer(HostAnswer::DiskFull);
    case BrowserBusy: return answer(HostAnswer::SharingViolation);
    default: return answer(HostAnswer::Refused);
  }
}

constexpr int ScreenWidth = 80;
constexpr int ScreenRows = 25;
// How long a look at an empty keyboard waits for a key before it says none came.
constexpr int KeyPollMilliseconds = 100;

std::deque<KeyStroke> keyQueue;

}  // namespace

WebRunSetup& webRunSetup() {
  static WebRunSetup setup;
  return setup;
}

WebScreen& webScreen() {
  static WebScreen screen(ScreenWidth, ScreenRows);
  return screen;
}

bool queueWebKey(const std::string& bytes) {
  bool queued = false;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    TerminalInput input = decodeTerminalInput(rest, true, false);
    if (input.length == 0) break;
    if (input.kind == TerminalInputKind::Key) {
      keyQueue.push_back(input.key);
      queued = true;
    }
    rest.remove_prefix(std::min(input.length, rest.size()));
  }
  return queued;
}

WebFiles::WebFiles() : setup_(webRunSetup()) {}

FolderLookup WebFiles::lookUp(const DosName& name) const { return setup_.folder.find(name); }

WebFiles::OpenFile* WebFiles::openFile(HostHandle handle) {
  auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

HostResult WebFiles::openExisting(const DosName& name, HostHandle& handle) {
  FolderLookup found = lookUp(name);
  if (found.kind == FolderLookup::Outside) return answer(HostAnswer::PathNotFound);
  if (found.kind == FolderLookup::Missing) return answer(HostAnswer::FileNotFound);
  FolderEntry& entry = setup_.folder[found.index];
  if (!entry.isFile) return answer(HostAnswer::AccessDenied);
  OpenFile file;
  file.entry = found.index;
  if (entry.isArchive) {
    file.length = static_cast<int64_t>(setup_.archive.size());
  } else {
    double size = 0;
    int opened = webBrowserOpen(entry.hostName.c_str(), &size);
    if (opened < 0) return fromBrowser(opened);
    file.browserFile = opened;
    file.length = static_cast<int64_t>(size);
  }
  handle = nextHandle_++;
  handles_[handle] = file;
  return HostResult{};
}

HostResult WebFiles::gainWriteAccess(HostHandle& handle) {
  OpenFile* file = openFile(handle);
  if (file == nullptr) return answer(HostAnswer::Refused);
  // The archive is never written.
  if (file->browserFile == 0) return answer(HostAnswer::AccessDenied);
  int gained = webBrowserGainWrite(file->browserFile);
  if (gained < 0) return fromBrowser(gained);
  file->canWrite = true;
  file->position = 0;
  return HostResult{};
}

HostResult WebFiles::createFile(const DosName& name, HostHandle& handle) {
  FolderLookup found = lookUp(name);
  if (found.kind == FolderLookup::Outside) return answer(HostAnswer::PathNotFound);
  // The browser has no exclusive creation: a name the folder holds is refused
  // here, and the page looks once more before it creates the file.
  if (setup_.folder.nameTaken(found.component)) return answer(HostAnswer::AccessDenied);
  size_t index = setup_.folder.addCreated(found.component);
  // The file set aside for this name, which the new one replaces.
  SetAside* old = nullptr;
  for (SetAside& aside : setAside_) {
    if (!aside.replaced && upperCaseLetters(setup_.folder[aside.entry].hostName) == upperCaseLetters(setup_.folder[index].hostName)) {
      old = &aside;
    }
  }
  int created = webBrowserCreate(setup_.folder[index].hostName.c_str(), old ? old->browserFile : 0);
  if (created < 0) {
    setup_.folder.remove(index);
    return fromBrowser(created);
  }
  if (old) old->replaced = true;
  OpenFile file;
  file.entry = index;
  file.browserFile = created;
  file.canWrite = true;
  handle = nextHandle_++;
  handles_[handle] = file;
  return HostResult{};
}

HostResult WebFiles::closeFile(HostHandle handle) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return answer(HostAnswer::Refused);
  OpenFile file = found->second;
  handles_.erase(found);
  if (file.browserFile == 0) return HostResult{};
  int closed = webBrowserClose(file.browserFile);
  return closed < 0 ? fromBrowser(closed) : HostResult{};
}

HostResult WebFiles::readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) {
  moved = 0;
  OpenFile* file = openFile(handle);
  if (file == nullptr) return answer(HostAnswer::Refused);
  if (file->position >= file->length || count == 0) return HostResult{};
  uint32_t wanted = static_cast<uint32_t>(std::min<int64_t>(count, file->length - file->position));
  if (file->browserFile == 0) {
    std::memcpy(destination, setup_.archive.data() + file->position, wanted);
    moved = wanted;
  } else {
    int read = webBrowserRead(file->browserFile, static_cast<double>(file->position), destination, wanted);
    if (read < 0) return fromBrowser(read);
    moved = static_cast<uint32_t>(read);
  }
  file->position += moved;
  return HostResult{};
}

HostResult WebFiles::writeFile(HostHandle handle, const uint8_t* source, uint32_t count, uint32_t& moved) {
  moved = 0;
  OpenFile* file = openFile(handle);
  if (file == nullptr) return answer(HostAnswer::Refused);
  if (!file->canWrite) return answer(HostAnswer::AccessDenied);
  if (count == 0) return HostResult{};
  int written = webBrowserWrite(file->browserFile, static_cast<double>(file->position), source, count);
  if (written < 0) return fromBrowser(written);
  moved = static_cast<uint32_t>(written);
  file->position += moved;
  file->length = std::max(file->length, file->position);
  return HostResult{};
}

HostResult WebFiles::seekFile(HostHandle handle, int64_t offset, SeekOrigin origin, int64_t& reached) {
  OpenFile* file = openFile(handle);
  if (file == nullptr) return answer(HostAnswer::Refused);
  int64_t base = origin == SeekOrigin::Start ? 0 : origin == SeekOrigin::Current ? file->position : file->length;
  if (base + offset < 0) return answer(HostAnswer::Refused);
  file->position = base + offset;
  reached = file->position;
  return HostResult{};
}

HostResult WebFiles::fileLength(HostHandle handle, int64_t& length) {
  OpenFile* file = openFile(handle);
  if (file == nullptr) return answer(HostAnswer::Refused);
  length = file->length;
  return HostResult{};
}

HostResult WebFiles::extendFile(HostHandle handle, int64_t length) {
  OpenFile* file = openFile(handle);
  if (file == nullptr) return answer(HostAnswer::Refused);
  if (length <= file->length) return HostResult{};
  if (!file->canWrite) return answer(HostAnswer::AccessDenied);
  int extended = webBrowserTruncate(file->browserFile, static_cast<double>(length));
  if (extended < 0) return fromBrowser(extended);
  file->length = length;
  return HostResult{};
}

HostResult WebFiles::deleteFile(const DosName& name, const FileIdentity& expected) {
  FolderLookup found = lookUp(name);
  if (found.kind == FolderLookup::Outside) return answer(HostAnswer::PathNotFound);
  if (found.kind != FolderLookup::Found) return answer(HostAnswer::FileNotFound);
  FolderEntry& entry = setup_.folder[found.index];
  if (entry.node != expected.node) return answer(HostAnswer::FileNotFound);
  if (!entry.isFile) return answer(HostAnswer::AccessDenied);
  // The archive's stand-in leaves the run's view only; nothing of the folder goes with it.
  if (!entry.isArchive) {
    int removed = webBrowserRemove(entry.hostName.c_str());
    if (removed < 0) return fromBrowser(removed);
  }
  setup_.folder.remove(found.index);
  return HostResult{};
}

HostResult WebFiles::setAsideFile(const DosName& name, const FileIdentity& expected) {
  FolderLookup found = lookUp(name);
  if (found.kind != FolderLookup::Found || setup_.folder[found.index].isArchive) return deleteFile(name, expected);
  FolderEntry& entry = setup_.folder[found.index];
  if (entry.node != expected.node) return answer(HostAnswer::FileNotFound);
  if (!entry.isFile) return answer(HostAnswer::AccessDenied);
  int aside = webBrowserSetAside(entry.hostName.c_str());
  if (aside < 0) return fromBrowser(aside);
  setAside_.push_back(SetAside{found.index, aside});
  setup_.folder.remove(found.index);
  return HostResult{};
}

// A file replaced under its own name goes when its replacement's stream
// commits, one replaced under another spelling once that stream has
// committed (the page removes it then); one that no creation took over is
// deleted now.
HostResult WebFiles::discardSetAside() {
  HostResult result;
  std::vector<SetAside> refused;
  for (const SetAside& aside : setAside_) {
    if (!aside.replaced) {
      int removed = webBrowserRemove(setup_.folder[aside.entry].hostName.c_str());
      if (removed < 0) {
        result = fromBrowser(removed);
        refused.push_back(aside);
        continue;
      }
    }
    webBrowserClose(aside.browserFile);
  }
  setAside_ = std::move(refused);
  return result;
}

// Nothing of the folder changed: the files come back into the run's view.
void WebFiles::restoreSetAside() {
  for (const SetAside& aside : setAside_) {
    setup_.folder.place(aside.entry);
    webBrowserClose(aside.browserFile);
  }
  setAside_.clear();
}

HostResult WebFiles::findFiles(const DosName& pattern, std::vector<std::string>& names) {
  FolderLookup found = lookUp(pattern);
  if (found.kind == FolderLookup::Outside) return answer(HostAnswer::PathNotFound);
  names = setup_.folder.matching(found.component);
  return HostResult{};
}

HostResult WebFiles::currentDirectory(uint8_t drive, std::string& directory) {
  if (drive != 'C') return answer(HostAnswer::NoSuchDrive);
  directory.clear();
  return HostResult{};
}

HostResult WebFiles::deviceInformation(HostHandle handle, DeviceInformation& information) {
  if (openFile(handle) == nullptr) return answer(HostAnswer::Refused);
  information = DeviceInformation{};
  return HostResult{};
}

HostResult WebFiles::identifyHandle(HostHandle handle, FileIdentity& identity) {
  OpenFile* file = openFile(handle);
  if (file == nullptr) return answer(HostAnswer::Refused);
  identity = FileIdentity{1, setup_.folder[file->entry].node};
  return HostResult{};
}

HostResult WebFiles::identifyName(const DosName& name, FileIdentity& identity) {
  FolderLookup found = lookUp(name);
  if (found.kind == FolderLookup::Outside) return answer(HostAnswer::PathNotFound);
  if (found.kind != FolderLookup::Found) return answer(HostAnswer::FileNotFound);
  identity = FileIdentity{1, setup_.folder[found.index].node};
  return HostResult{};
}

void WebConsole::writeOutput(const uint8_t*, size_t) {
  // The page's console is never redirected; only a start-up failure writes
  // here, which this host never reports.
}

DisplayMode WebConsole::displayMode() { return DisplayMode{ScreenWidth, ScreenRows, 1, 1}; }

void WebConsole::drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t) {
  webScreen().draw(row, column, glyphs, count);
  webBrowserScreenChanged();
}

void WebConsole::setCursor(int row, int column) {
  webScreen().setCursor(row, column);
  webBrowserScreenChanged();
}

void WebConsole::scrollUp(int firstRow, int lastRow) {
  webScreen().scrollUp(firstRow, lastRow);
  webBrowserScreenChanged();
}

void WebConsole::clearRows(int firstRow, int lastRow) {
  webScreen().clear(firstRow, lastRow);
  webBrowserScreenChanged();
}

void WebConsole::beep() { webBrowserBeep(); }

KeyPoll WebConsole::takeKey(KeyStroke& key) {
  if (keyQueue.empty()) {
    webScreen().waitingForKey();
    webBrowserScreenChanged();
    webBrowserWaitForKey(KeyPollMilliseconds);
    if (keyQueue.empty()) return KeyPoll::NoKey;
  }
  key = keyQueue.front();
  keyQueue.pop_front();
  return KeyPoll::Key;
}

void WebConsole::flushTypeAhead() { keyQueue.clear(); }

KeyStroke WebConsole::waitForKey() {
  webScreen().waitingForKey();
  webBrowserScreenChanged();
  while (keyQueue.empty()) webBrowserWaitForKey(-1);
  KeyStroke key = keyQueue.front();
  keyQueue.pop_front();
  return key;
}

std::string WebProcess::commandTail() {
  std::string bytes;
  const std::string& name = webRunSetup().archiveName;
  if (!utf8ToCp437(name, bytes)) bytes = name;
  return " " + bytes.substr(0, 125);
}

void WebProcess::exitProcess(int status) {
  webBrowserScreenChanged();
  emscripten_force_exit(status);
  __builtin_unreachable();
}
