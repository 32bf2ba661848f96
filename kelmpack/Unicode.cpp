#include "kelmpack/Unicode.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

std::wstring utf16Of(std::string_view text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string utf8Of(std::wstring_view text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

}  // namespace

std::vector<std::string> commandArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8Of(words[i]));
  LocalFree(words);
  return arguments;
}

fs::path pathOf(const std::string& name) { return fs::path(utf16Of(name)); }

std::string nameOf(const fs::path& path) { return utf8Of(path.native()); }

std::FILE* openFile(const std::string& name, const char* mode) {
  return _wfopen(pathOf(name).c_str(), utf16Of(mode).c_str());
}

bool writeText(std::FILE* stream, std::string_view text) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  }
  // What the stream holds goes first, in its order.
  std::fflush(stream);
  std::wstring wide = utf16Of(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

#else

std::vector<std::string> commandArguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

fs::path pathOf(const std::string& name) { return fs::path(name); }

std::string nameOf(const fs::path& path) { return path.string(); }

std::FILE* openFile(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }

bool writeText(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

#endif
