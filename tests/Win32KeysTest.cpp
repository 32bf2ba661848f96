#include <gtest/gtest.h>

#include "host/win32/ConsoleKeys.h"

namespace {

struct KeyCase {
  const char* what;
  uint16_t virtualKey;
  uint16_t scanCode;
  char16_t character;
  uint32_t state;
  bool isKey;
  uint8_t pcCharacter;
  uint8_t pcScanCode;
};

TEST(Win32KeysTest, ConsoleEventsBecomePcKeys) {
  const KeyCase cases[] = {
      {"letter", 'A', 0x1E, u'a', 0, true, 'a', 0x1E},
      {"Enter", 0x0D, 0x1C, u'\r', 0, true, 13, 0x1C},
      {"Escape", 0x1B, 0x01, 0x1B, 0, true, 27, 0x01},
      {"Ctrl-C", 'C', 0x2E, 0x03, LeftCtrlPressed, true, 3, 0x2E},
      {"Ctrl-Break", 0x03, 0x46, 0, LeftCtrlPressed, true, 0, 0},
      {"e acute", 'E', 0x12, u'\u00E9', 0, true, 0x82, 0x12},
      {"euro sign, not in code page 437", 'E', 0x12, u'\u20AC', RightAltPressed | LeftCtrlPressed, false, 0, 0},
      {"Shift alone", 0x10, 0x2A, 0, ShiftPressed, false, 0, 0},
      {"Alt alone", 0x12, 0x38, 0, LeftAltPressed, false, 0, 0},
      {"right Alt alone", 0x12, 0x38, 0, RightAltPressed, false, 0, 0},
      {"Ctrl alone", 0x11, 0x1D, 0, LeftCtrlPressed, false, 0, 0},
      {"Windows key with Alt", 0x5B, 0x5B, 0, LeftAltPressed, false, 0, 0},
      {"Caps Lock with Alt", 0x14, 0x3A, 0, LeftAltPressed, false, 0, 0},
      {"Ctrl-2", '2', 0x03, 0, LeftCtrlPressed, true, 0, 0x03},
      {"Ctrl-Shift-2 (Ctrl-@)", '2', 0x03, 0, LeftCtrlPressed | ShiftPressed, true, 0, 0x03},
      {"Ctrl-3 types nothing", '3', 0x04, 0, LeftCtrlPressed, false, 0, 0},
      {"F1", 0x70, 0x3B, 0, 0, true, 0, 0x3B},
      {"F10", 0x79, 0x44, 0, 0, true, 0, 0x44},
      {"Shift-F1", 0x70, 0x3B, 0, ShiftPressed, true, 0, 0x54},
      {"Ctrl-F10", 0x79, 0x44, 0, RightCtrlPressed, true, 0, 0x67},
      {"Alt-F1", 0x70, 0x3B, 0, LeftAltPressed, true, 0, 0x68},
      {"F11", 0x7A, 0x57, 0, 0, true, 0, 0x85},
      {"Alt-F12", 0x7B, 0x58, 0, LeftAltPressed, true, 0, 0x8C},
      {"Up", 0x26, 0x48, 0, 0, true, 0, 0x48},
      {"Ctrl-Left", 0x25, 0x4B, 0, LeftCtrlPressed, true, 0, 0x73},
      {"Delete", 0x2E, 0x53, 0, 0, true, 0, 0x53},
      {"keypad 7 with NumLock types a digit", 0x24, 0x47, u'7', 0, true, '7', 0x47},
      {"Shift-Tab", 0x09, 0x0F, u'\t', ShiftPressed, true, 0, 0x0F},
      {"Tab", 0x09, 0x0F, u'\t', 0, true, 9, 0x0F},
      {"Alt-X", 'X', 0x2D, u'x', LeftAltPressed, true, 0, 0x2D},
      {"Alt-1", '1', 0x02, u'1', LeftAltPressed, true, 0, 0x78},
      {"Alt-0", '0', 0x0B, u'0', LeftAltPressed, true, 0, 0x81},
      {"Alt-minus", 0xBD, 0x0C, u'-', LeftAltPressed, true, 0, 0x82},
      {"AltGr types its character", 'Q', 0x10, u'@', RightAltPressed | LeftCtrlPressed, true, '@', 0x10},
  };
  for (const KeyCase& c : cases) {
    KeyStroke key{0xEE, 0xEE};
    EXPECT_EQ(pcKeyFromEvent(c.virtualKey, c.scanCode, c.character, c.state, key), c.isKey) << c.what;
    if (c.isKey) {
      EXPECT_EQ(key.character, c.pcCharacter) << c.what;
      EXPECT_EQ(key.scanCode, c.pcScanCode) << c.what;
    }
  }
}

// The run's console mode from what a console starts with: Windows' usual
// mode, and one with terminal sequences for keys.
TEST(Win32KeysTest, TheRunTakesKeysOneAtATimeWithCtrlCAmongThem) {
  constexpr uint32_t Processed = 0x1, Line = 0x2, Echo = 0x4, Window = 0x8, Mouse = 0x10, Insert = 0x20,
                     QuickEdit = 0x40, Extended = 0x80, AutoPosition = 0x100, VirtualTerminal = 0x200;
  EXPECT_EQ(keyInputMode(Processed | Line | Echo | Mouse | Insert | QuickEdit | Extended | AutoPosition),
            Mouse | Insert | QuickEdit | Extended | AutoPosition);
  EXPECT_EQ(keyInputMode(Processed | Window | VirtualTerminal), Window);
  EXPECT_EQ(keyInputMode(0), 0u);
}

}  // namespace
