#include "host/win32/ConsoleKeys.h"

#include "format/Cp437.h"

namespace {

// Virtual-key codes of Windows.
constexpr uint16_t VkCancel = 0x03;
constexpr uint16_t VkTab = 0x09;
constexpr uint16_t VkClear = 0x0C;
constexpr uint16_t VkShift = 0x10;
constexpr uint16_t VkPause = 0x13;
constexpr uint16_t VkCapital = 0x14;
constexpr uint16_t VkPrior = 0x21;
constexpr uint16_t VkNext = 0x22;
constexpr uint16_t VkEnd = 0x23;
constexpr uint16_t VkHome = 0x24;
constexpr uint16_t VkLeft = 0x25;
constexpr uint16_t VkUp = 0x26;
constexpr uint16_t VkRight = 0x27;
constexpr uint16_t VkDown = 0x28;
constexpr uint16_t VkInsert = 0x2D;
constexpr uint16_t VkDelete = 0x2E;
constexpr uint16_t VkLeftWindows = 0x5B;
constexpr uint16_t VkApplications = 0x5D;
constexpr uint16_t VkF1 = 0x70;
constexpr uint16_t VkF10 = 0x79;
constexpr uint16_t VkF11 = 0x7A;
constexpr uint16_t VkF12 = 0x7B;
constexpr uint16_t VkNumLock = 0x90;
constexpr uint16_t VkScroll = 0x91;
constexpr uint16_t VkLeftShift = 0xA0;
constexpr uint16_t VkRightMenu = 0xA5;
constexpr uint16_t VkOemPlus = 0xBB;
constexpr uint16_t VkOemMinus = 0xBD;

struct NavigationKey {
  uint16_t virtualKey;
  uint8_t plain;
  uint8_t withCtrl;
  uint8_t withAlt;
};

// The BIOS scan codes of the navigation keys, plain, with Ctrl and with Alt.
constexpr NavigationKey NavigationKeys[] = {
    {VkHome, 0x47, 0x77, 0x97},   {VkUp, 0x48, 0x8D, 0x98},   {VkPrior, 0x49, 0x84, 0x99},
    {VkLeft, 0x4B, 0x73, 0x9B},   {VkClear, 0x4C, 0x8F, 0x4C}, {VkRight, 0x4D, 0x74, 0x9D},
    {VkEnd, 0x4F, 0x75, 0x9F},    {VkDown, 0x50, 0x91, 0xA0}, {VkNext, 0x51, 0x76, 0xA1},
    {VkInsert, 0x52, 0x92, 0xA2}, {VkDelete, 0x53, 0x93, 0xA3},
};

KeyStroke extended(uint8_t scanCode) { return KeyStroke{0, scanCode}; }

// Shift, Ctrl, Alt, the Windows and menu keys and the lock keys: pressed
// alone they type nothing, as on the PC (where Alt-Tab away from the window
// leaves Alt's own event behind).
bool isModifierKey(uint16_t virtualKey) {
  return (virtualKey >= VkShift && virtualKey <= VkCapital && virtualKey != VkPause) ||
         (virtualKey >= VkLeftWindows && virtualKey <= VkApplications) || virtualKey == VkNumLock ||
         virtualKey == VkScroll || (virtualKey >= VkLeftShift && virtualKey <= VkRightMenu);
}

// The console input mode bits of Windows.
constexpr uint32_t ProcessedInput = 0x0001;
constexpr uint32_t LineInput = 0x0002;
constexpr uint32_t EchoInput = 0x0004;
constexpr uint32_t VirtualTerminalInput = 0x0200;

}  // namespace

uint32_t keyInputMode(uint32_t foundMode) {
  return foundMode & ~(ProcessedInput | LineInput | EchoInput | VirtualTerminalInput);
}

bool pcKeyFromEvent(uint16_t virtualKey, uint16_t scanCode, char16_t character, uint32_t controlState,
                    KeyStroke& key) {
  bool shift = controlState & ShiftPressed;
  bool ctrl = controlState & (LeftCtrlPressed | RightCtrlPressed);
  bool altGr = (controlState & RightAltPressed) && (controlState & LeftCtrlPressed);
  bool alt = (controlState & (LeftAltPressed | RightAltPressed)) && !altGr;

  if (isModifierKey(virtualKey)) return false;
  if (virtualKey == VkCancel) {
    key = extended(0);  // Ctrl-Break leaves an empty entry
    return true;
  }
  if (virtualKey >= VkF1 && virtualKey <= VkF10) {
    uint8_t index = static_cast<uint8_t>(virtualKey - VkF1);
    key = extended(static_cast<uint8_t>((alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B) + index));
    return true;
  }
  if (virtualKey == VkF11 || virtualKey == VkF12) {
    uint8_t index = static_cast<uint8_t>(virtualKey - VkF11);
    key = extended(static_cast<uint8_t>((alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : 0x85) + index));
    return true;
  }
  // Without NumLock the keypad gives these too; with it, they type digits.
  if (character == 0 || alt || ctrl) {
    for (const NavigationKey& navigation : NavigationKeys) {
      if (navigation.virtualKey == virtualKey) {
        key = extended(alt ? navigation.withAlt : ctrl ? navigation.withCtrl : navigation.plain);
        return true;
      }
    }
  }
  if (virtualKey == VkTab && shift && !alt && !ctrl) {
    key = extended(0x0F);
    return true;
  }
  if (alt) {
    if (virtualKey >= '1' && virtualKey <= '9') {
      key = extended(static_cast<uint8_t>(0x78 + (virtualKey - '1')));
    } else if (virtualKey == '0') {
      key = extended(0x81);
    } else if (virtualKey == VkOemMinus) {
      key = extended(0x82);
    } else if (virtualKey == VkOemPlus) {
      key = extended(0x83);
    } else if (scanCode != 0 && scanCode < 0x80) {
      key = extended(static_cast<uint8_t>(scanCode));  // Alt with a letter gives the letter's scan code
    } else {
      return false;
    }
    return true;
  }
  // Ctrl-2 (Ctrl-@) types the character 0; the PC gives it as the 2 key's scan code, 3.
  if (ctrl && character == 0 && (virtualKey == '2' || scanCode == 0x03)) {
    key = extended(0x03);
    return true;
  }
  if (character == 0) return false;
  uint8_t byte = 0;
  if (!cp437FromUnicode(character, byte)) return false;
  key = KeyStroke{byte, static_cast<uint8_t>(scanCode)};
  return true;
}
