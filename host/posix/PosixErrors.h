// The answers of the POSIX file services to the runtime: errno values
// translated into DOS answers.
#pragma once

#include "host/Host.h"

HostResult answer(HostAnswer a);
// A failure of the disk itself, as DOS reports one.
HostResult deviceFailure(DeviceFailureKind kind);
// Translates an errno value from a file call into the answer the runtime expects.
HostResult answerForErrno(int error);
