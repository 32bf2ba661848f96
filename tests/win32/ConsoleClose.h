// Delivers a console control event to this process as Windows does when the
// console window closes: a new thread at the system's control routine, which
// runs the process's handlers and, when none takes the event, ends the
// process. Returns only if the process was not ended.
#pragma once

#include <windows.h>

#include <cstdint>

inline void deliverConsoleEvent(DWORD event) {
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (!routine) return;
  HANDLE thread = CreateThread(nullptr, 0, routine, reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
  if (!thread) return;
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
}
