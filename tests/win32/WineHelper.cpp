// A Windows program that the wine tests run beside kelmbrix.exe, to do what a
// Windows user or another Windows program would:
//   console PROGRAM ARGUMENTS -- STEPS...  run the program in this console with
//       the console as its standard input and output, and play the steps
//       against it: "wait TEXT" until the screen shows TEXT, "key VK SCAN CHAR
//       STATE" to type a key (numbers in hexadecimal), "pause MS", "mode" to
//       print the console's input mode, "screen" to print the screen, "alive"
//       to tell whether it still runs, "end" to wait for its end. Each step
//       prints one line.
//   without in|out PROGRAM ARGUMENTS   run the program without that standard
//       handle; the other ones are this program's.
//   hold FILE SHARING   hold FILE open for reading and writing until standard
//       input ends, sharing what SHARING names: "r" reading, "w" writing, "d"
//       deletion, "-" nothing; prints "held" once it holds it, "cannot hold"
//       when it cannot.
//   short FILE        print FILE's short name.
//   bare DIRECTORY COUNT SIZE   create COUNT files of SIZE bytes in DIRECTORY,
//       as a plain create-write-close loop; prints the seconds it took.
//   copy SOURCE SKIP DESTINATION   create DESTINATION with what SOURCE holds
//       after its first SKIP bytes, read and written 64 KiB at a time.
// Paths are Unix paths, as the tests know them.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Windows' usual input mode of a new console: processed, line and echo input
// among others, as kelmbrix meets it on Windows.
constexpr DWORD UsualInputMode = 0x1F7;

std::wstring windowsPath(const std::wstring& unixPath) {
  if (unixPath.empty() || unixPath[0] != L'/') return unixPath;
  // Wine's own conversion, found at run time.
  using DosName = WCHAR*(CDECL*)(LPCSTR);
  auto dosName = reinterpret_cast<DosName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  std::string narrow(unixPath.begin(), unixPath.end());  // the tests' paths are ASCII
  if (dosName) {
    if (WCHAR* name = dosName(narrow.c_str())) {
      std::wstring result = name;
      HeapFree(GetProcessHeap(), 0, name);
      return result;
    }
  }
  std::wstring result = L"Z:" + unixPath;
  for (wchar_t& c : result) {
    if (c == L'/') c = L'\\';
  }
  return result;
}

std::string utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::wstring screenText(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info)) return L"";
  std::wstring text;
  for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; ++row) {
    std::vector<wchar_t> cells(static_cast<size_t>(info.dwSize.X));
    DWORD read = 0;
    ReadConsoleOutputCharacterW(output, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row}, &read);
    std::wstring line(cells.data(), read);
    while (!line.empty() && line.back() == L' ') line.pop_back();
    text += line + L"\n";
  }
  return text;
}

void typeKey(HANDLE input, WORD virtualKey, WORD scanCode, wchar_t character, DWORD state) {
  INPUT_RECORD records[2] = {};
  for (int i = 0; i < 2; ++i) {
    records[i].EventType = KEY_EVENT;
    KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    key.bKeyDown = i == 0;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = virtualKey;
    key.wVirtualScanCode = scanCode;
    key.uChar.UnicodeChar = character;
    key.dwControlKeyState = state;
  }
  DWORD written = 0;
  WriteConsoleInputW(input, records, 2, &written);
}

int runInConsole(int argc, wchar_t** argv) {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
    say("no console");
    return 2;
  }
  SetConsoleMode(input, UsualInputMode);
  // A Ctrl-C that the console turns into a break must not end this program.
  SetConsoleCtrlHandler(nullptr, TRUE);
  FlushConsoleInputBuffer(input);
  int steps = 3;
  while (steps < argc && std::wcscmp(argv[steps], L"--") != 0) ++steps;
  std::wstring command = L"\"" + windowsPath(argv[2]) + L"\"";
  for (int i = 3; i < steps; ++i) command += std::wstring(L" ") + argv[i];
  SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    say("cannot start");
    return 2;
  }
  for (int i = steps + 1; i < argc; ++i) {
    std::wstring step = argv[i];
    if (step == L"wait" && i + 1 < argc) {
      std::wstring wanted = argv[++i];
      bool seen = false;
      for (int tries = 0; tries < 500 && !seen; ++tries) {
        seen = screenText(output).find(wanted) != std::wstring::npos;
        if (!seen) Sleep(20);
      }
      say((seen ? "seen " : "not seen ") + utf8(wanted));
    } else if (step == L"key" && i + 4 < argc) {
      auto number = [](const wchar_t* text) { return static_cast<DWORD>(std::wcstoul(text, nullptr, 16)); };
      typeKey(input, static_cast<WORD>(number(argv[i + 1])), static_cast<WORD>(number(argv[i + 2])),
              static_cast<wchar_t>(number(argv[i + 3])), number(argv[i + 4]));
      i += 4;
      say("typed");
    } else if (step == L"pause" && i + 1 < argc) {
      Sleep(static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10)));
      say("paused");
    } else if (step == L"mode") {
      DWORD mode = 0;
      GetConsoleMode(input, &mode);
      char line[32];
      std::snprintf(line, sizeof line, "mode %lx", static_cast<unsigned long>(mode));
      say(line);
    } else if (step == L"screen") {
      say(utf8(screenText(output)));
    } else if (step == L"alive") {
      say(WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT ? "running" : "ended");
    } else if (step == L"end") {
      bool ended = WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0;
      say(ended ? "ended" : "running");
    }
  }
  TerminateProcess(process.hProcess, 1);
  return 0;
}

int runWithout(int argc, wchar_t** argv) {
  std::wstring command = L"\"" + windowsPath(argv[3]) + L"\"";
  for (int i = 4; i < argc; ++i) command += std::wstring(L" ") + argv[i];
  std::wstring missing = argv[2];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = missing == L"in" ? nullptr : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = missing == L"out" ? nullptr : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = nullptr;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) return 2;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}

int hold(const wchar_t* file, const std::wstring& sharing) {
  DWORD share = 0;
  if (sharing.find(L'r') != std::wstring::npos) share |= FILE_SHARE_READ;
  if (sharing.find(L'w') != std::wstring::npos) share |= FILE_SHARE_WRITE;
  if (sharing.find(L'd') != std::wstring::npos) share |= FILE_SHARE_DELETE;
  HANDLE held = CreateFileW(windowsPath(file).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    say("cannot hold");
    return 2;
  }
  say("held");
  char byte;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
  }
  CloseHandle(held);
  return 0;
}

int shortName(const wchar_t* file) {
  std::wstring path = windowsPath(file);
  wchar_t shortened[MAX_PATH];
  DWORD length = GetShortPathNameW(path.c_str(), shortened, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  std::wstring name = shortened;
  say(utf8(name.substr(name.find_last_of(L'\\') + 1)));
  return 0;
}

int bareLoop(const wchar_t* directory, const wchar_t* countText, const wchar_t* sizeText) {
  std::wstring folder = windowsPath(directory);
  unsigned long count = std::wcstoul(countText, nullptr, 10);
  std::vector<char> data(std::wcstoul(sizeText, nullptr, 10), 'x');
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (unsigned long i = 0; i < count; ++i) {
    wchar_t name[32];
    std::swprintf(name, 32, L"\\F%07lu.DAT", i);
    HANDLE file = CreateFileW((folder + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
      return 2;
    }
    CloseHandle(file);
  }
  QueryPerformanceCounter(&end);
  char line[32];
  std::snprintf(line, sizeof line, "%.6f", static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
  say(line);
  return 0;
}

int copyLoop(const wchar_t* source, const wchar_t* skipText, const wchar_t* destination) {
  HANDLE in = CreateFileW(windowsPath(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileW(windowsPath(destination).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER skip;
  skip.QuadPart = std::wcstoll(skipText, nullptr, 10);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !SetFilePointerEx(in, skip, nullptr, FILE_BEGIN)) {
    return 2;
  }
  std::vector<char> block(64 * 1024);
  for (;;) {
    DWORD got = 0;
    DWORD put = 0;
    if (!ReadFile(in, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) return 2;
    if (got == 0) break;
    if (!WriteFile(out, block.data(), got, &put, nullptr) || put != got) return 2;
  }
  CloseHandle(out);
  CloseHandle(in);
  return 0;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"console" && argc > 2) return runInConsole(argc, argv);
  if (mode == L"without" && argc > 3) return runWithout(argc, argv);
  if (mode == L"hold" && argc == 4) return hold(argv[2], argv[3]);
  if (mode == L"short" && argc == 3) return shortName(argv[2]);
  if (mode == L"bare" && argc == 5) return bareLoop(argv[2], argv[3], argv[4]);
  if (mode == L"copy" && argc == 5) return copyLoop(argv[2], argv[3], argv[4]);
  say("usage: console PROGRAM ARGUMENTS -- STEPS | without in|out PROGRAM ARGUMENTS | hold FILE SHARING | short FILE |"
      " bare DIRECTORY COUNT SIZE | copy SOURCE SKIP DESTINATION");
  return 2;
}
