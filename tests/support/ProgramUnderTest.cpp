#include "support/ProgramUnderTest.h"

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
