// kelmpack holds every argument, file name and message as UTF-8, on every
// system. On Windows they reach the system only through its wide (UTF-16)
// calls, never through the ANSI code page, which lacks most characters; and
// text for a console is written to it as UTF-16, whatever its code page.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The program's arguments after its name; on Windows from the wide command line.
std::vector<std::string> commandArguments(int argc, char** argv);

std::filesystem::path pathOf(const std::string& name);
std::string nameOf(const std::filesystem::path& path);
std::FILE* openFile(const std::string& name, const char* mode);

// Writes text to stream, a standard stream: to a console as its characters,
// elsewhere as the UTF-8 bytes. False when the write failed.
bool writeText(std::FILE* stream, std::string_view text);
