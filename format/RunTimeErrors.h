// The numbered run-time errors of kelmbrix and their messages, shared by
// kelmbrix, which raises them, and kelmpack, which predicts them.
#pragma once

#include <cstdint>

using RunTimeError = uint16_t;

constexpr RunTimeError IllegalFunctionCall = 5;
constexpr RunTimeError OutOfMemory = 7;
constexpr RunTimeError OutOfStringSpace = 14;
constexpr RunTimeError DeviceTimeout = 24;
constexpr RunTimeError DeviceFault = 25;
constexpr RunTimeError OutOfPaper = 27;
constexpr RunTimeError BadFileNameOrNumber = 52;
constexpr RunTimeError FileNotFound = 53;
constexpr RunTimeError BadFileMode = 54;
constexpr RunTimeError FileAlreadyOpen = 55;
constexpr RunTimeError DeviceIoError = 57;
constexpr RunTimeError DiskFull = 61;
constexpr RunTimeError BadRecordNumber = 63;
constexpr RunTimeError BadFileName = 64;
constexpr RunTimeError TooManyFiles = 67;
constexpr RunTimeError DeviceUnavailable = 68;
constexpr RunTimeError PermissionDenied = 70;
constexpr RunTimeError DiskNotReady = 71;
constexpr RunTimeError DiskMediaError = 72;
constexpr RunTimeError PathFileAccessError = 75;
constexpr RunTimeError PathNotFound = 76;

// Start-up failures carry a non-zero high byte and are reported without location.
constexpr RunTimeError RequiresNewerSystem = 0x9800;
constexpr RunTimeError StartupOutOfMemory = 0x9802;

// The message of a numbered error, "Unprintable error" where it has none.
const char* errorMessage(RunTimeError code);
