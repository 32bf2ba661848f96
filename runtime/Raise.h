// The bottom of the runtime: where an operation was called from, and the
// numbered run-time error that ends the run when a service operation fails.
#pragma once

#include <cstdint>

#include "format/RunTimeErrors.h"

struct DeviceFailure;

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

// The code of the error that is ending the run under way, 0 otherwise.
RunTimeError errorCode();

// Reports the error and ends the run.
[[noreturn]] void raiseRunTimeError(RunTimeError code);
[[noreturn]] void deviceFailureError(const DeviceFailure& failure);
