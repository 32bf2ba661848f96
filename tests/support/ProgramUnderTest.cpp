#include "support/ProgramUnderTest.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

std::vector<std::string> programCommand(const std::string& builtBinary, const char* variable) {
  const char* command = std::getenv(variable);
  if (command == nullptr || *command == '\0') return {builtBinary};
  std::vector<std::string> words;
  std::istringstream in(command);
  // A relative path that names a file is made absolute here, since the tests
  // run the command in directories of their own.
  for (std::string word; in >> word;) {
    std::error_code error;
    bool relativeFile = word.find('/') != std::string::npos && word[0] != '/' && fs::exists(word, error);
    words.push_back(relativeFile ? fs::absolute(word, error).string() : word);
  }
  return words;
}

void execCommand(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}
