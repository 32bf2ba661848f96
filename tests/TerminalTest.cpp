// Runs the built program on a real terminal (tmux) and compares its screens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/ArchiveWriter.h"
#include "support/TerminalSession.h"

namespace fs = std::filesystem;

namespace {

const Screen Banner = {
    "Tarnwick Zarvo Extractor by Dovrin Taskell, Version 1, 6-Sep-2004.",
    "Email: dovrin.taskell@zarvo.example",
    "Site: http://www.zarvo.example/",
    "",
};

Screen operator+(Screen rows, const Screen& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

// The rows padded with empty ones to a screen of the given height.
Screen padded(Screen rows, size_t height = 25) {
  rows.resize(height);
  return rows;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelmbrix-terminal-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    work_ = pattern;
  }

  void TearDown() override { fs::remove_all(work_); }

  void put(const std::string& name, const Bytes& bytes) {
    std::ofstream(work_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
  }

  std::unique_ptr<TerminalSession> start(const std::vector<std::string>& arguments, const TerminalOptions& options = {}) {
    std::vector<std::string> command = {KELMBRIX_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<TerminalSession>(command, work_, options);
  }

  // Waits for the program's end and checks that it left the terminal as it found it.
  void expectCleanExit(TerminalSession& session) {
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_FALSE(session.modesBefore().empty());
    EXPECT_EQ(session.modesAfter(), session.modesBefore());
  }

  fs::path work_;
};

TEST_F(TerminalTest, BannerAndWrittenLines) {
  put("ZARVO.-0", concat({entry("A.TXT", patternData(300)), entry("B.BIN", patternData(20001))}));
  auto session = start({"zarvo.-0"});
  expectCleanExit(*session);
  EXPECT_EQ(session->screen(), padded(Banner + Screen{"A.TXT written.", "B.BIN written."}));
  EXPECT_EQ(session->cursor(), std::make_pair(7, 1));
}

}  // namespace
