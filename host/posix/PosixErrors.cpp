#include "host/posix/PosixErrors.h"

#include <cerrno>

HostResult answer(HostAnswer a) { return HostResult{a, {}}; }

HostResult deviceFailure(DeviceFailureKind kind) {
  HostResult result{HostAnswer::DeviceFailure, {}};
  result.failure.kind = kind;
  result.failure.isDisk = true;
  return result;
}

HostResult answerForErrno(int error) {
  switch (error) {
    case 0: return answer(HostAnswer::Done);
    case ENOENT: return answer(HostAnswer::FileNotFound);
    case ENOTDIR: return answer(HostAnswer::PathNotFound);
    case EACCES: case EPERM: case EISDIR: case ELOOP: case EEXIST:
      return answer(HostAnswer::AccessDenied);
    case EBUSY: case ETXTBSY: return answer(HostAnswer::SharingViolation);
    case EAGAIN: return answer(HostAnswer::LockViolation);
    case EMFILE: case ENFILE: return answer(HostAnswer::TooManyOpenFiles);
    case ENOSPC: case EDQUOT: return answer(HostAnswer::DirectoryFull);
    case EROFS: return deviceFailure(DeviceFailureKind::WriteProtected);
    case EIO: return deviceFailure(DeviceFailureKind::GeneralFailure);
    case ENXIO: case ENODEV: return deviceFailure(DeviceFailureKind::UnknownUnit);
#ifdef ENOMEDIUM  // Linux only
    case ENOMEDIUM: return deviceFailure(DeviceFailureKind::NotReady);
    case EMEDIUMTYPE: return deviceFailure(DeviceFailureKind::UnknownMedium);
#endif
    default: return answer(HostAnswer::Refused);
  }
}
