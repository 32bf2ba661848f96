// Runs the built program on a real terminal (tmux) and compares its screens.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/ArchiveWriter.h"
#include "support/ProgramUnderTest.h"
#include "support/ScratchFiles.h"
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
  void put(const std::string& name, const Bytes& bytes) {
    std::ofstream(work_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
  }

  std::unique_ptr<TerminalSession> start(const std::vector<std::string>& arguments, const TerminalOptions& options = {}) {
    std::vector<std::string> command = programCommand(KELMBRIX_BINARY);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<TerminalSession>(command, work_, options);
  }

  // Waits for the program's end and checks that it left the terminal as it found it.
  void expectCleanExit(TerminalSession& session) {
    EXPECT_EQ(session.waitForExit(), 0);
    EXPECT_FALSE(session.modesBefore().empty());
    EXPECT_EQ(session.modesAfter(), session.modesBefore());
  }

  // Existing files with content, so that each entry asks before replacing it.
  void putArchiveOverExistingFiles(const std::vector<std::string>& names) {
    Bytes archive;
    for (const std::string& name : names) {
      Bytes part = entry(name, bytesOf("new " + name));
      archive.insert(archive.end(), part.begin(), part.end());
      put(name, bytesOf("old"));
    }
    put("ZARVO.-0", archive);
  }

  std::string contentOf(const std::string& name) {
    std::ifstream in(work_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  ScratchDirectory scratch_{"kelmbrix-terminal-"};
  fs::path work_ = scratch_.path();
};

std::string question(const std::string& name) { return name + " already exists. Overwrite file (Y/N)?"; }

// Waits for the question about name, answers it with one key and waits for
// what the answer leads to.
void answer(TerminalSession& session, const std::string& name, const std::string& key, const std::string& after) {
  ASSERT_TRUE(session.waitForText(question(name))) << describe(session.screen());
  session.sendKeys({key});
  ASSERT_TRUE(session.waitForText(after)) << key << "\n" << describe(session.screen());
}

TEST_F(TerminalTest, BannerAndWrittenLinesWithCodePageGlyphs) {
  put("ZARVO.-0", concat({entry("A.TXT", patternData(300)), entry("\x82\xb0.TXT", patternData(20001))}));
  auto session = start({"zarvo.-0"});
  expectCleanExit(*session);
  EXPECT_EQ(session->screen(), padded(Banner + Screen{"A.TXT written.", "\u00e9\u2591.TXT written."}));
  EXPECT_EQ(session->cursor(), std::make_pair(7, 1));
}

TEST_F(TerminalTest, QuestionTakesAnyKeyAndEchoesIt) {
  putArchiveOverExistingFiles({"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT", "F.TXT", "G.TXT"});
  auto session = start({"zarvo.-0"});
  answer(*session, "A.TXT", "n", question("B.TXT"));
  answer(*session, "B.TXT", "y", "B.TXT written.");
  answer(*session, "C.TXT", "Enter", "C.TXT written.");
  answer(*session, "D.TXT", "F1", "D.TXT written.");
  answer(*session, "E.TXT", "C-c", "E.TXT written.");
  answer(*session, "F.TXT", "C-z", "F.TXT written.");
  answer(*session, "G.TXT", "C-\\", "G.TXT written.");
  expectCleanExit(*session);
  EXPECT_EQ(session->screen(), padded(Banner + Screen{
                                                   question("A.TXT") + " n",
                                                   question("B.TXT") + " y",
                                                   "B.TXT written.",
                                                   question("C.TXT"),
                                                   "",
                                                   "C.TXT written.",
                                                   question("D.TXT") + "  ;",
                                                   "D.TXT written.",
                                                   question("E.TXT") + " \u2665",
                                                   "E.TXT written.",
                                                   question("F.TXT") + " \u2192",
                                                   "F.TXT written.",
                                                   question("G.TXT"),
                                                   "G.TXT written.",
                                               }))
      << describe(session->screen());
  EXPECT_EQ(contentOf("A.TXT"), "old");
  for (const char* name : {"B.TXT", "C.TXT", "D.TXT", "E.TXT", "F.TXT", "G.TXT"}) {
    EXPECT_EQ(contentOf(name), std::string("new ") + name);
  }
}

TEST_F(TerminalTest, DiscardedKeysLeaveTheQuestionWaiting) {
  putArchiveOverExistingFiles({"A.TXT", "B.TXT"});
  auto session = start({"zarvo.-0"});
  ASSERT_TRUE(session->waitForText(question("A.TXT")));
  // Ctrl-Up, Alt-Enter, Alt-Backspace and a character code page 437 lacks.
  session->sendKeys({"C-Up", "M-Enter", "M-BSpace"});
  session->sendText("\u20ac");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(session->screen()[4], question("A.TXT"));
  EXPECT_EQ(contentOf("A.TXT"), "old");
  // Alt-Q and Up are extended keys that count: a blank cell and the scan code's glyph.
  answer(*session, "A.TXT", "M-q", "A.TXT written.");
  answer(*session, "B.TXT", "Up", "B.TXT written.");
  expectCleanExit(*session);
  EXPECT_EQ(session->screen()[4], question("A.TXT") + "  \u25ba");
  EXPECT_EQ(session->screen()[6], question("B.TXT") + "  H");
}

TEST_F(TerminalTest, EchoOfControlKeys) {
  putArchiveOverExistingFiles({"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"});
  auto session = start({"zarvo.-0"});
  answer(*session, "A.TXT", "Escape", "A.TXT written.");
  EXPECT_EQ(session->screen()[4], question("A.TXT") + " \u2190");
  answer(*session, "B.TXT", "BSpace", "B.TXT written.");
  EXPECT_EQ(session->screen()[6], question("B.TXT") + " \u25d8");
  answer(*session, "C.TXT", "Tab", "C.TXT written.");
  EXPECT_EQ(session->screen()[8], question("C.TXT"));
  answer(*session, "D.TXT", "C-g", "D.TXT written.");
  EXPECT_EQ(session->screen()[10], question("D.TXT"));
  answer(*session, "E.TXT", "C-l", "E.TXT written.");
  expectCleanExit(*session);
  // Ctrl-L cleared the output rows; the echo's line end then moved to row 2.
  EXPECT_EQ(session->screen(), padded({"", "E.TXT written."})) << describe(session->screen());
}

TEST_F(TerminalTest, ScrollingLeavesTheLastRowAndKeepsTheScrollback) {
  Bytes archive;
  Screen written;
  for (int i = 1; i <= 12; ++i) {
    std::string name = "F" + std::to_string(100 + i) + ".BIN";
    Bytes part = entry(name, patternData(10));
    archive.insert(archive.end(), part.begin(), part.end());
    written.push_back(name + " written.");
  }
  put("ZARVO.-0", archive);
  TerminalOptions options;
  options.rows = 10;
  // Something on the last row, and the cursor at the top.
  auto session = std::make_unique<TerminalSession>(
      std::vector<std::string>{"sh", "-c", "printf '\\033[10;1HLAST ROW\\033[H'; exec \"$0\" \"$@\"", KELMBRIX_BINARY,
                               "zarvo.-0"},
      work_, options);
  expectCleanExit(*session);
  Screen lines = Banner + written;
  Screen expected(lines.end() - 8, lines.end());
  expected.push_back("");
  expected.push_back("LAST ROW");
  EXPECT_EQ(session->screen(), expected) << describe(session->screen());
  EXPECT_EQ(session->cursor(), std::make_pair(9, 1));
  EXPECT_EQ(session->scrollback(), Screen(lines.begin(), lines.begin() + 8));
}

TEST_F(TerminalTest, CursorOnTheLastRowMovesUpAndScrollsFirst) {
  TerminalOptions options;
  options.rows = 10;
  auto session = std::make_unique<TerminalSession>(
      std::vector<std::string>{"sh", "-c", "printf 'l1\\nl2\\nl3\\nl4\\nl5\\nl6\\nl7\\nl8\\nl9\\n'; exec \"$0\"",
                               KELMBRIX_BINARY},
      work_, options);
  expectCleanExit(*session);
  Screen expected = Screen{"l8", "l9"} + Banner +
                    Screen{"Usage: kelmbrix [file to extract]", "Example: kelmbrix zarvo.-0", "", ""};
  EXPECT_EQ(session->screen(), expected) << describe(session->screen());
  EXPECT_EQ(session->cursor(), std::make_pair(9, 1));
}

TEST_F(TerminalTest, EightyByteLineTakesOneRowAHundredWraps) {
  const std::string Rest = "program in your Tarnwick Zarvo directory.";
  auto eighty = start({std::string(42, 'a')});
  expectCleanExit(*eighty);
  std::string line80 = "Can't find " + std::string(42, 'A') + ". Make sure you've put this";
  ASSERT_EQ(line80.size(), 80u);
  EXPECT_EQ(eighty->screen(), padded(Banner + Screen{line80, Rest})) << describe(eighty->screen());

  auto hundred = start({std::string(62, 'a')});
  expectCleanExit(*hundred);
  std::string line100 = "Can't find " + std::string(62, 'A') + ". Make sure you've put this";
  // The screen's rows come without their trailing blanks.
  std::string firstRow = line100.substr(0, 80);
  firstRow.erase(firstRow.find_last_not_of(' ') + 1);
  EXPECT_EQ(hundred->screen(), padded(Banner + Screen{firstRow, line100.substr(80), Rest}))
      << describe(hundred->screen());
}

TEST_F(TerminalTest, RedirectedOutputWithKeysFromTheTerminal) {
  putArchiveOverExistingFiles({"A.TXT"});
  TerminalOptions options;
  options.outputFile = work_ / "out.txt";
  auto session = start({"zarvo.-0"}, options);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (contentOf("out.txt").find("(Y/N)? ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  session->sendKeys({"F1"});
  expectCleanExit(*session);
  EXPECT_EQ(contentOf("out.txt"),
            "Tarnwick Zarvo Extractor by Dovrin Taskell, Version 1, 6-Sep-2004.\r\n"
            "Email: dovrin.taskell@zarvo.example\r\nSite: http://www.zarvo.example/\r\n\r\n" +
                question("A.TXT") + " ;\r\nA.TXT written.\r\n");
  EXPECT_EQ(session->screen(), padded({}));
}

TEST_F(TerminalTest, RedirectedInputOfOneByteAndOfNone) {
  putArchiveOverExistingFiles({"A.TXT", "B.TXT"});
  std::ofstream(work_ / "one") << "y";
  std::ofstream(work_ / "none");
  TerminalOptions options;
  options.inputFile = work_ / "one";
  auto one = start({"zarvo.-0"}, options);
  expectCleanExit(*one);
  EXPECT_EQ(one->screen(), padded(Banner + Screen{question("A.TXT") + " y", "A.TXT written.", question("B.TXT")}));
  EXPECT_EQ(contentOf("B.TXT"), "old");

  options.inputFile = work_ / "none";
  auto none = start({"zarvo.-0"}, options);
  expectCleanExit(*none);
  EXPECT_EQ(none->screen(), padded(Banner + Screen{question("A.TXT")}));
}

// A terminal that does not answer the cursor query in time: the test holds
// the other end of a pseudo-terminal and answers late, with bytes that would
// also read as Shift-F3.
TEST_F(TerminalTest, LateCursorAnswerIsNeitherWaitedForNorTakenForAKey) {
  putArchiveOverExistingFiles({"A.TXT"});
  PtySession session({KELMBRIX_BINARY, "zarvo.-0"}, work_);
  ASSERT_TRUE(session.readUntil("\x1b[6n", std::chrono::seconds(5)));
  ASSERT_TRUE(session.readUntil("(Y/N)? ", std::chrono::seconds(5))) << "the program waited for the answer";
  // Without an answer the cursor counts as on the last row: the output rows
  // scroll and the banner starts on row 24.
  EXPECT_NE(session.output().find("\x1b[1;24r"), std::string::npos);
  // On row 24: placed there, or left there by the scroll's line feed on it.
  const std::string& output = session.output();
  EXPECT_TRUE(output.find("\x1b[24;1HTarnwick") != std::string::npos ||
              output.find("\x1b[24;1H\r\nTarnwick") != std::string::npos)
      << output;
  session.type("\x1b[1;2R");
  session.readFor(std::chrono::milliseconds(500));
  EXPECT_EQ(session.waitForExit(std::chrono::milliseconds(0)), -1) << "the late answer answered the question";
  session.type("n");
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(contentOf("A.TXT"), "old");
}

// An Escape typed before the start answers the first question, and the
// terminal's cursor answer that comes behind it still places the screen.
TEST_F(TerminalTest, EscapeTypedBeforeTheStartLeavesTheCursorAnswer) {
  putArchiveOverExistingFiles({"A.TXT"});
  PtySession session({KELMBRIX_BINARY, "zarvo.-0"}, work_);
  session.type("\x1b");
  ASSERT_TRUE(session.readUntil("\x1b[6n", std::chrono::seconds(5)));
  session.type("\x1b[5;1R");
  ASSERT_TRUE(session.readUntil("A.TXT written.")) << "the Escape was lost";
  EXPECT_NE(session.output().find("\x1b[5;1HTarnwick"), std::string::npos) << "the cursor answer was lost";
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(contentOf("A.TXT"), "new A.TXT");
}

// Mouse reports in every form (as an earlier program that crashed leaves
// them switched on) and focus reports answer nothing: not a question, also
// when their bytes come apart, nor the closing prompt.
TEST_F(TerminalTest, MouseAndFocusReportsAnswerNothing) {
  const std::string Reports =
      "\x1b[M !!\x1b[M#!!\x1b[M n!\x1b[M \xc3\xa8\xc2\x98\x1b[<0;10;5M\x1b[<0;10;5m\x1b[32;10;5M\x1b[I\x1b[O";
  putArchiveOverExistingFiles({"A.TXT"});
  PtySession session({KELMBRIX_BINARY, "zarvo.-0"}, work_);
  ASSERT_TRUE(session.readUntil("(Y/N)? "));
  session.type(Reports);
  for (const char* piece : {"\x1b[M", " n", "!"}) {
    session.type(piece);
    session.readFor(std::chrono::milliseconds(200));
  }
  session.readFor(std::chrono::milliseconds(300));
  EXPECT_EQ(session.waitForExit(std::chrono::milliseconds(0)), -1) << "a report answered the question";
  session.type("n");
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(contentOf("A.TXT"), "old");

  PtySession prompt({KELMBRIX_BINARY, "nodir/zarvo.-0"}, work_);
  ASSERT_TRUE(prompt.readUntil("Hit any key to return to system"));
  prompt.readFor(std::chrono::milliseconds(200));
  prompt.type(Reports);
  prompt.readFor(std::chrono::milliseconds(300));
  EXPECT_EQ(prompt.waitForExit(std::chrono::milliseconds(0)), -1) << "a report ended the wait";
  prompt.type("x");
  EXPECT_EQ(prompt.waitForExit(), 0);
}

// The strings a terminal sends in reply to a query (colours, its version, a
// setting, a graphics answer), which reach the run when the program that
// asked ended first, answer nothing: whole, with either terminator, in their
// 8-bit forms, in pieces, and without their end. A key typed right behind one
// is still its own answer.
TEST_F(TerminalTest, StringsTheTerminalSendsAnswerNothing) {
  const std::vector<std::string> Replies = {
      "\x1b]11;rgb:0000/0000/0000\x07", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\", "\x1bP>|xterm(370)\x1b\\",
      "\x1bP1$r0m\x1b\\", "\x1b_Gi=31;OK\x1b\\", "\x1b^private\x1b\\", "\x1bXstring\x1b\\",
      "\xc2\x9d" "11;rgb:1/2/3\xc2\x9c", "\xc2\x90>|term\xc2\x9c",
  };
  putArchiveOverExistingFiles({"A.TXT", "B.TXT"});
  PtySession session({KELMBRIX_BINARY, "zarvo.-0"}, work_);
  ASSERT_TRUE(session.readUntil(question("A.TXT")));
  for (const std::string& reply : Replies) session.type(reply);
  for (const char* piece : {"\x1b]11;rg", "b:0/0/0", "\x1b", "\\"}) {
    session.type(piece);
    session.readFor(std::chrono::milliseconds(200));
  }
  session.type("\x1bPno end");
  session.readFor(std::chrono::milliseconds(1500));
  EXPECT_EQ(session.output().find("A.TXT written."), std::string::npos) << "a reply answered the question";
  session.type("\x1b]11;rgb:0/0/0\x07y");
  ASSERT_TRUE(session.readUntil(question("B.TXT")));
  session.readFor(std::chrono::milliseconds(300));
  EXPECT_EQ(session.waitForExit(std::chrono::milliseconds(0)), -1) << "a reply answered the second question";
  session.type("n");
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(contentOf("A.TXT"), "new A.TXT");
  EXPECT_EQ(contentOf("B.TXT"), "old");
}

// A key whose bytes come apart, as over a slow connection, is one answer: an
// Escape waits for the rest in its time, and a sequence begun waits for its
// end however long that takes.
TEST_F(TerminalTest, KeyWhoseBytesComeApartIsOneAnswer) {
  putArchiveOverExistingFiles({"A.TXT", "B.TXT", "C.TXT"});
  PtySession session({KELMBRIX_BINARY, "zarvo.-0"}, work_);
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::chrono::milliseconds gap;
  };
  const Case cases[] = {
      {"A.TXT", {"\x1b", "[", "A"}, std::chrono::milliseconds(150)},  // Up
      {"B.TXT", {"\x1b[1", "5~"}, std::chrono::milliseconds(1500)},   // F5
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(session.readUntil(question(c.name)));
    for (const std::string& piece : c.pieces) {
      EXPECT_EQ(session.output().find(c.name + " written."), std::string::npos) << "answered before its last byte";
      session.type(piece);
      session.readFor(c.gap);
    }
    ASSERT_TRUE(session.readUntil(c.name + " written.")) << c.name;
  }
  ASSERT_TRUE(session.readUntil(question("C.TXT")));
  session.readFor(std::chrono::milliseconds(300));
  EXPECT_EQ(session.waitForExit(std::chrono::milliseconds(0)), -1) << "a piece of a key answered";
  session.type("n");
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(contentOf("A.TXT"), "new A.TXT");
  EXPECT_EQ(contentOf("B.TXT"), "new B.TXT");
  EXPECT_EQ(contentOf("C.TXT"), "old");
}

// Escape after Escape, as an unbracketed paste delivers them: the run neither
// crashes nor takes them for an answer.
TEST_F(TerminalTest, LongRunOfEscapesNeitherCrashesNorAnswers) {
  putArchiveOverExistingFiles({"A.TXT"});
  PtySession session({KELMBRIX_BINARY, "zarvo.-0"}, work_);
  ASSERT_TRUE(session.readUntil("(Y/N)? "));
  // In pieces, so that a run that has ended leaves no write waiting.
  const std::string Piece(1000, '\x1b');
  for (int i = 0; i < 100 && processState(session.pid()) != 'Z'; ++i) session.type(Piece);
  session.readFor(std::chrono::milliseconds(1500));
  ASSERT_EQ(session.waitForExit(std::chrono::milliseconds(0)), -1) << "the Escapes ended the run";
  session.type("n");
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_TRUE(sameModes(session.modesNow(), session.modesAtStart()));
  EXPECT_EQ(contentOf("A.TXT"), "old");
}

// What is typed beyond the last key the run asks for stays for the program
// after it: here a shell that reads a line once the run has ended.
TEST_F(TerminalTest, KeysTypedBeyondTheLastAnswerStayForTheNextProgram) {
  putArchiveOverExistingFiles({"A.TXT"});
  struct Case {
    const char* archive;
    const char* waitsAt;
    std::string typed;
  };
  const Case cases[] = {
      {"zarvo.-0", "(Y/N)? ", "yls -l"},
      {"zarvo.-0", "(Y/N)? ", "\x1b[Als -l"},  // Up
      {"nodir/zarvo.-0", "Hit any key to return to system", "xls -l"},
  };
  for (const Case& c : cases) {
    put("A.TXT", bytesOf("old"));
    PtySession session({"sh", "-c", "\"$0\" \"$1\"; read -r rest; echo \"rest=[$rest]\"", KELMBRIX_BINARY, c.archive},
                       work_);
    ASSERT_TRUE(session.readUntil(c.waitsAt)) << testing::PrintToString(c.typed);
    session.readFor(std::chrono::milliseconds(200));
    session.type(c.typed);
    session.readFor(std::chrono::milliseconds(300));
    session.type("\r");
    EXPECT_TRUE(session.readUntil("rest=[ls -l]", std::chrono::seconds(5)))
        << testing::PrintToString(c.typed) << " " << testing::PrintToString(session.output());
    EXPECT_EQ(session.waitForExit(), 0);
  }
}

// A terminal whose type cannot place the cursor (TERM=dumb, as in Emacs'
// shell, or a terminfo entry without cursor addressing) gets the texts as a
// file would, with no control sequence, and keys are still single keys.
TEST_F(TerminalTest, TerminalThatCannotPlaceTheCursorGetsTheTextsAsAFile) {
  fs::path database = work_ / "terminfo";
  fs::create_directories(database);
  std::ofstream(work_ / "glass.src") << "kbx-glass|prints lines only,\n\tam, cols#80, bel=^G, cr=\\r, cud1=\\n, ind=\\n,\n";
  std::string compile = "tic -o '" + database.string() + "' '" + (work_ / "glass.src").string() + "'";
  ASSERT_EQ(std::system(compile.c_str()), 0) << "tic (Debian package ncurses-bin) is needed";
  for (const std::vector<std::string>& environment :
       {std::vector<std::string>{"TERM=dumb"}, std::vector<std::string>{"TERM=kbx-glass", "TERMINFO=" + database.string()}}) {
    SCOPED_TRACE(environment[0]);
    putArchiveOverExistingFiles({"A.TXT", "\x82.TXT"});
    // The stored byte 0x82 is an é in the name on Linux.
    fs::rename(work_ / "\x82.TXT", work_ / "\xc3\xa9.TXT");
    PtyOptions options;
    options.environment = environment;
    PtySession session({KELMBRIX_BINARY, "zarvo.-0"}, work_, options);
    ASSERT_TRUE(session.readUntil(question("A.TXT") + " "));
    session.type("y");
    ASSERT_TRUE(session.readUntil(question("\xc3\xa9.TXT") + " "));
    session.type("\x1b[A");
    EXPECT_EQ(session.waitForExit(), 0);
    // Each line end as the terminal shows it, its line feed led by a carriage return.
    EXPECT_EQ(session.output(),
              "Tarnwick Zarvo Extractor by Dovrin Taskell, Version 1, 6-Sep-2004.\r\r\n"
              "Email: dovrin.taskell@zarvo.example\r\r\nSite: http://www.zarvo.example/\r\r\n\r\r\n" +
                  question("A.TXT") + " y\r\r\nA.TXT written.\r\r\n" + question("\xc3\xa9.TXT") +
                  " H\r\r\n\xc3\xa9.TXT written.\r\r\n");
    EXPECT_TRUE(sameModes(session.modesNow(), session.modesAtStart()));
  }
}

// A Latin-1 locale of the test's own, for LOCPATH.
void makeLatin1Locale(const fs::path& locales) {
  fs::create_directories(locales);
  std::string make = "localedef -i en_US -f ISO-8859-1 '" + (locales / "en_US.ISO-8859-1").string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << "a Latin-1 locale could not be made (Debian package locales)";
}

// In a locale whose character set is not UTF-8 the glyphs are drawn in that
// set, each one it lacks as ?, and no byte can be an 8-bit control code.
TEST_F(TerminalTest, GlyphsInTheCharacterSetOfALocaleThatIsNotUtf8) {
  fs::path locales = work_ / "locales";
  ASSERT_NO_FATAL_FAILURE(makeLatin1Locale(locales));
  struct Case {
    const char* locale;
    std::string written;
    uint8_t highestByte;
  };
  const Case cases[] = {{"en_US.ISO-8859-1", "\xe9?.TXT written.", 0xFF}, {"C", "??.TXT written.", 0x7F}};
  for (const Case& c : cases) {
    fs::path directory = work_ / c.locale;
    fs::create_directories(directory);
    Bytes archive = entry("\x82\xbe.TXT", bytesOf("new"));
    std::ofstream(directory / "ZARVO.-0", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    PtyOptions options;
    options.locale = c.locale;
    options.localePath = locales;
    PtySession session({KELMBRIX_BINARY, "zarvo.-0"}, directory, options);
    EXPECT_TRUE(session.readUntil(c.written)) << c.locale << " " << testing::PrintToString(session.output());
    EXPECT_EQ(session.waitForExit(), 0);
    for (char byte : session.output()) {
      uint8_t value = static_cast<uint8_t>(byte);
      ASSERT_TRUE((value < 0x80 || value > 0x9F) && value <= c.highestByte) << c.locale << " " << int(value);
    }
  }
}

// A key typed in a Latin-1 terminal is the character of that set: é answers
// as the byte code page 437 has for it and is echoed as a Latin-1 é.
TEST_F(TerminalTest, KeysInTheCharacterSetOfALocaleThatIsNotUtf8) {
  fs::path locales = work_ / "locales";
  ASSERT_NO_FATAL_FAILURE(makeLatin1Locale(locales));
  putArchiveOverExistingFiles({"A.TXT"});
  PtyOptions options;
  options.locale = "en_US.ISO-8859-1";
  options.localePath = locales;
  PtySession session({KELMBRIX_BINARY, "zarvo.-0"}, work_, options);
  ASSERT_TRUE(session.readUntil("(Y/N)? "));
  size_t asked = session.output().size();
  session.type("\xe9");
  EXPECT_TRUE(session.readUntil("A.TXT written.")) << "the key was not taken";
  EXPECT_NE(session.output().find("\xe9", asked), std::string::npos) << testing::PrintToString(session.output());
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(contentOf("A.TXT"), "new A.TXT");
}

// A paste answers nothing, also a long one that arrives in several reads;
// keys typed after it do.
TEST_F(TerminalTest, PastesAreDroppedAtTheQuestion) {
  putArchiveOverExistingFiles({"A.TXT", "B.TXT"});
  auto session = start({"zarvo.-0"});
  ASSERT_TRUE(session->waitForText(question("A.TXT")));
  session->paste("ny");
  std::string longPaste;
  for (int i = 0; i < 5000; ++i) longPaste += "yn\r";
  session->paste(longPaste);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(session->screen()[4], question("A.TXT"));
  EXPECT_EQ(contentOf("A.TXT"), "old");
  answer(*session, "A.TXT", "n", question("B.TXT"));
  session->paste("n");
  answer(*session, "B.TXT", "y", "B.TXT written.");
  expectCleanExit(*session);
  EXPECT_EQ(session->screen(), padded(Banner + Screen{question("A.TXT") + " n", question("B.TXT") + " y",
                                                      "B.TXT written."}))
      << describe(session->screen());
}

// The markers as a terminal sends them, cut into pieces, and a paste whose end
// marker never comes: it is over once nothing came for a second. At the
// closing key prompt a paste is no key either.
TEST_F(TerminalTest, PastesInPiecesOrWithoutTheirEndAreDropped) {
  putArchiveOverExistingFiles({"A.TXT"});
  PtySession session({KELMBRIX_BINARY, "zarvo.-0"}, work_);
  ASSERT_TRUE(session.readUntil("(Y/N)? "));
  EXPECT_NE(session.output().find("\x1b[?2004h"), std::string::npos);
  for (const char* piece : {"\x1b[200~n", "y\x1b[2", "01~", "\x1b[200~yy"}) {
    session.type(piece);
    session.readFor(std::chrono::milliseconds(100));
  }
  session.readFor(std::chrono::milliseconds(500));
  EXPECT_EQ(session.waitForExit(std::chrono::milliseconds(0)), -1) << "a pasted key answered";
  EXPECT_EQ(contentOf("A.TXT"), "old");
  session.readFor(std::chrono::milliseconds(600));
  size_t before = session.output().size();
  session.type("n");
  EXPECT_TRUE(session.readUntil("n", std::chrono::seconds(5), before)) << "the key after the paste was lost";
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(contentOf("A.TXT"), "old");

  PtySession prompt({KELMBRIX_BINARY, "nodir/zarvo.-0"}, work_);
  ASSERT_TRUE(prompt.readUntil("Hit any key to return to system"));
  prompt.readFor(std::chrono::milliseconds(200));
  prompt.type("\x1b[200~y\r\x1b[201~");
  prompt.readFor(std::chrono::milliseconds(300));
  EXPECT_EQ(prompt.waitForExit(std::chrono::milliseconds(0)), -1) << "the paste ended the wait";
  prompt.type("x");
  EXPECT_EQ(prompt.waitForExit(), 0);
}

// Stopped at the question and continued from outside, with no shell taking
// the terminal meanwhile: a key typed while stopped answers nothing, and the
// display goes on where another program has left the cursor.
TEST_F(TerminalTest, StopAndContinueDropsTheKeysTypedMeanwhile) {
  putArchiveOverExistingFiles({"A.TXT", "B.TXT"});
  auto session = start({"zarvo.-0"});
  ASSERT_TRUE(session->waitForText(question("A.TXT")));
  int pid = session->programPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(session->waitFor([&](const Screen&) { return processState(pid) == 'T'; }));
  session->sendText("y");
  session->sendKeys({"Enter"});
  // Another program writes two lines meanwhile.
  std::string tty = session->paneTerminal();
  std::ofstream(tty) << "\r\nmoved\r\n" << std::flush;
  ASSERT_TRUE(session->waitForText("moved"));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(contentOf("A.TXT"), "old");
  answer(*session, "A.TXT", "n", question("B.TXT"));
  answer(*session, "B.TXT", "y", "B.TXT written.");
  expectCleanExit(*session);
  EXPECT_EQ(session->screen(), padded(Banner + Screen{question("A.TXT"), "moved", "n", question("B.TXT") + " y",
                                                      "B.TXT written."}))
      << describe(session->screen());
}

// Job control in bash: stopped at the question, continued in the background
// (where the terminal stays the shell's) and brought back with fg, the run
// takes the terminal back: a key answers at once, without Enter, and the
// display goes on below the command line that fg shows.
TEST_F(TerminalTest, BroughtBackWithFgTheRunTakesTheTerminalBack) {
  putArchiveOverExistingFiles({"A.TXT", "B.TXT"});
  TerminalSession session({"env", "PS1=$ ", "HISTFILE=/dev/null", "bash", "--norc", "--noprofile", "-i"}, work_);
  ASSERT_TRUE(session.waitForText("$")) << describe(session.screen());
  session.sendText(std::string(KELMBRIX_BINARY) + " zarvo.-0");
  session.sendKeys({"Enter"});
  ASSERT_TRUE(session.waitForText(question("A.TXT"))) << describe(session.screen());
  int shell = session.programPid();
  int pid = childPid(shell);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(session.waitForText("Stopped")) << describe(session.screen());

  session.sendText("bg");
  session.sendKeys({"Enter"});
  ASSERT_TRUE(session.waitForText("zarvo.-0 &")) << describe(session.screen());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NE(processState(pid), 'T') << "the run stopped itself in the background";
  EXPECT_NE(session.modesNow().c_lflag & ISIG, 0u) << "the run took the terminal from the shell";

  session.sendText("fg");
  session.sendKeys({"Enter"});
  ASSERT_TRUE(session.waitFor([&](const Screen&) { return (session.modesNow().c_lflag & ISIG) == 0; }))
      << "the run did not take its modes back\n"
      << describe(session.screen());
  session.sendKeys({"n"});
  ASSERT_TRUE(session.waitForText(question("B.TXT"), std::chrono::seconds(3))) << describe(session.screen());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(contentOf("B.TXT"), "old") << "one key answered two questions";
  session.sendKeys({"y"});
  ASSERT_TRUE(session.waitForText("B.TXT written.")) << describe(session.screen());
  Screen screen = session.screen();
  size_t written = 0;
  while (written < screen.size() && screen[written] != "B.TXT written.") ++written;
  ASSERT_GE(written, 3u) << describe(screen);
  EXPECT_EQ(screen[written - 1], question("B.TXT") + " y") << describe(screen);
  EXPECT_EQ(screen[written - 2], "n") << describe(screen);
  EXPECT_NE(screen[written - 3].find("kelmbrix zarvo.-0"), std::string::npos) << describe(screen);
  EXPECT_EQ(contentOf("A.TXT"), "old");
  EXPECT_EQ(contentOf("B.TXT"), "new B.TXT");
  session.sendText("exit");
  session.sendKeys({"Enter"});
  EXPECT_EQ(session.waitForExit(), 0);
}

}  // namespace
