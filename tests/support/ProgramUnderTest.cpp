#include "support/ProgramUnderTest.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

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

namespace {

// Puts a file opened with flags at descriptor fd; false when that fails.
bool placeFile(const fs::path& path, int flags, int fd) {
  int opened = open(path.c_str(), flags | O_NOCTTY, 0644);
  if (opened < 0) return false;
  if (opened == fd) return true;
  bool placed = dup2(opened, fd) == fd;
  close(opened);
  return placed;
}

}  // namespace

pid_t startChild(const std::vector<std::string>& command, const ChildStart& start) {
  pid_t child = fork();
  if (child != 0) return child;
  const int made = O_WRONLY | O_CREAT | O_TRUNC;
  if ((!start.input.empty() && !placeFile(start.input, O_RDONLY, STDIN_FILENO)) ||
      (!start.output.empty() && !placeFile(start.output, made, STDOUT_FILENO)) ||
      (!start.errors.empty() && !placeFile(start.errors, made, STDERR_FILENO)) ||
      (start.errorsToOutput && dup2(STDOUT_FILENO, STDERR_FILENO) != STDERR_FILENO) ||
      (!start.directory.empty() && chdir(start.directory.c_str()) != 0)) {
    _exit(127);
  }
  if (start.prepare) start.prepare();
  execCommand(command);
}

int exitStatusOf(pid_t child) {
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int exitStatusWithin(pid_t child, double seconds) {
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (child > 0 && waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool becomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(Nobody, Nobody, Nobody) == 0 && setresuid(Nobody, Nobody, Nobody) == 0;
}

int runChild(const std::vector<std::string>& command, const ChildStart& start) {
  return exitStatusOf(startChild(command, start));
}
