#include "runtime/Raise.h"

#include "host/Host.h"
#include "runtime/Run.h"

namespace {

// The first version whose critical-error report tells sharing and lock violations apart.
constexpr uint8_t SharingReportVersion = 3;

}  // namespace

void noteCallSite(const CallSite& site) { currentRun().failureSite = site; }

RunTimeError errorCode() { return currentRun().errorCode; }

void deviceFailureError(const DeviceFailure& failure) {
  if (failure.sharingViolation && currentRun().systemVersion.major >= SharingReportVersion) {
    raiseRunTimeError(PermissionDenied);
  }
  switch (failure.kind) {
    case DeviceFailureKind::WriteProtected: raiseRunTimeError(PermissionDenied);
    case DeviceFailureKind::UnknownUnit: raiseRunTimeError(DeviceUnavailable);
    case DeviceFailureKind::OutOfPaper: raiseRunTimeError(OutOfPaper);
    case DeviceFailureKind::WriteFault: raiseRunTimeError(DeviceFault);
    default: break;
  }
  if (failure.isDisk) {
    if (failure.kind == DeviceFailureKind::NotReady) raiseRunTimeError(DiskNotReady);
    if (failure.kind == DeviceFailureKind::UnknownMedium) raiseRunTimeError(DiskMediaError);
    raiseRunTimeError(DeviceIoError);
  }
  if (failure.kind == DeviceFailureKind::NotReady) raiseRunTimeError(DeviceTimeout);
  raiseRunTimeError(DeviceIoError);
}
