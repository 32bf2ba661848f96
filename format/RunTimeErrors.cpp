#include "format/RunTimeErrors.h"

const char* errorMessage(RunTimeError code) {
  switch (code) {
    case IllegalFunctionCall: return "Illegal function call";
    case OutOfMemory: return "Out of memory";
    case OutOfStringSpace: return "Out of string space";
    case DeviceTimeout: return "Device timeout";
    case DeviceFault: return "Device fault";
    case OutOfPaper: return "Out of paper";
    case BadFileNameOrNumber: return "Bad file name or number";
    case FileNotFound: return "File not found";
    case BadFileMode: return "Bad file mode";
    case FileAlreadyOpen: return "File already open";
    case DeviceIoError: return "Device I/O error";
    case DiskFull: return "Disk full";
    case BadRecordNumber: return "Bad record number";
    case BadFileName: return "Bad file name";
    case TooManyFiles: return "Too many files";
    case DeviceUnavailable: return "Device unavailable";
    case PermissionDenied: return "Permission denied";
    case DiskNotReady: return "Disk not ready";
    case DiskMediaError: return "Disk-media error";
    case PathFileAccessError: return "Path/File access error";
    case PathNotFound: return "Path not found";
    case RequiresNewerSystem: return "Requires DOS 2.10 or later";
    case StartupOutOfMemory: return "Out of memory";
    default: return "Unprintable error";
  }
}
