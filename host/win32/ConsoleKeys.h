// Console key events of Windows turned into the keys of the PC keyboard:
// character code and BIOS scan code.
#pragma once

#include <cstdint>

#include "host/Host.h"

// The state bits of a key event that matter here, as Windows sets them.
constexpr uint32_t RightAltPressed = 0x0001;
constexpr uint32_t LeftAltPressed = 0x0002;
constexpr uint32_t RightCtrlPressed = 0x0004;
constexpr uint32_t LeftCtrlPressed = 0x0008;
constexpr uint32_t ShiftPressed = 0x0010;

// The console input mode of the run, made from the one found at start: keys
// one at a time as events, unechoed, Ctrl-C among them rather than a break,
// and no terminal sequences in place of the keys.
uint32_t keyInputMode(uint32_t foundMode);

// The key of a key-down event: its virtual-key code, its hardware scan code,
// the UTF-16 unit it types (0 for none) and the modifier state. False when
// the event gives no key (a modifier or a lock key alone, a character code
// page 437 lacks).
bool pcKeyFromEvent(uint16_t virtualKey, uint16_t scanCode, char16_t character, uint32_t controlState,
                    KeyStroke& key);
