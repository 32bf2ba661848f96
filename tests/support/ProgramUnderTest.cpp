#include "support/ProgramUnderTest.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

std::vector<std::string> programCommand(const std::string& builtBinary, const char* variable) {
  const char* command = std::getenv(variable);
  if (command == nullptr || *command == '\0') return {builtBinary};
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

void execCommand(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}
