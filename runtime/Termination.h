// Start, end and failure of the program. Every failure of a service operation
// ends here: a numbered run-time error is reported and the run ends.
#pragma once

#include <cstdint>

class Host;
struct DeviceFailure;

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

constexpr const char* ModuleName = "KELMBRIX";

// Where the main code called the operation that failed, as a report gives it:
// a segment and an offset. The driver and the header reader name each of
// their calls' fixed address; any other caller is segment 0 at its source
// line, taken by the compiler's location builtin as a default argument
// (clang 14, which builds the fuzzer, has no std::source_location).
struct CallSite {
  static constexpr CallSite current(unsigned line = __builtin_LINE()) {
    return CallSite{0, static_cast<uint16_t>(line & 0xFFFF)};
  }

  uint16_t segment = 0;
  uint16_t offset = 0;
};
void noteCallSite(const CallSite& site);

// The code of the error that is ending the run, 0 otherwise.
RunTimeError errorCode();

// The host that every service operation of this run goes through.
Host& host();

void startProgram(Host& host);
[[noreturn]] void endProgram();
[[noreturn]] void raiseRunTimeError(RunTimeError code);
[[noreturn]] void deviceFailureError(const DeviceFailure& failure);

// The message of a numbered error, "Unprintable error" where it has none.
const char* errorMessage(RunTimeError code);
