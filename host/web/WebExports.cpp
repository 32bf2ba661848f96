// The functions the page calls to prepare a run and to follow it: the
// archive and the folder's listing before the program's entry is called,
// keys while it runs, the screen whenever the page draws it.
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/web/WebHost.h"

extern "C" {

// Takes over bytes, which the page allocated with malloc.
EMSCRIPTEN_KEEPALIVE void webSetArchive(const char* name, uint8_t* bytes, uint32_t length) {
  WebRunSetup& setup = webRunSetup();
  setup.archiveName = name;
  setup.archive.assign(bytes, bytes + length);
  std::free(bytes);
  setup.folder.addArchive(setup.archiveName);
}

EMSCRIPTEN_KEEPALIVE void webAddFolderEntry(const char* name, int isFile) {
  webRunSetup().folder.addEntry(name, isFile != 0);
}

EMSCRIPTEN_KEEPALIVE int webKey(const char* bytes, int length) {
  return queueWebKey(std::string(bytes, static_cast<size_t>(length))) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* webRowText(int row) {
  static std::string text;
  text = webScreen().rowText(row);
  return text.c_str();
}

EMSCRIPTEN_KEEPALIVE int webCursorRow() { return webScreen().cursorRow(); }
EMSCRIPTEN_KEEPALIVE int webCursorColumn() { return webScreen().cursorColumn(); }

EMSCRIPTEN_KEEPALIVE const char* webAnnouncements() {
  static std::string text;
  text = webScreen().takeAnnouncements();
  return text.c_str();
}
}
