// The display model and the redirected rules, through the in-memory host.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/memory/MemoryHost.h"
#include "runtime/Console.h"
#include "runtime/Run.h"
#include "runtime/Text.h"
#include "support/MemoryRun.h"

namespace {

// Notes every row that output reaches, so that a test can tell that the last
// row of the display is never touched.
class RecordingHost : public MemoryHost {
 public:
  void drawGlyphs(int row, int column, const uint8_t* glyphs, size_t count, uint8_t attribute) override {
    rowsTouched.insert(row);
    attributes.insert(attribute);
    MemoryHost::drawGlyphs(row, column, glyphs, count, attribute);
  }
  void scrollUp(int firstRow, int lastRow) override {
    ++scrolls;
    for (int row = firstRow; row <= lastRow; ++row) rowsTouched.insert(row);
    MemoryHost::scrollUp(firstRow, lastRow);
  }
  void clearRows(int firstRow, int lastRow) override {
    for (int row = firstRow; row <= lastRow; ++row) rowsTouched.insert(row);
    MemoryHost::clearRows(firstRow, lastRow);
  }

  std::set<int> rowsTouched;
  std::set<uint8_t> attributes;
  int scrolls = 0;
};

struct Print {
  std::string text;
  bool line;  // printLine, else printText
};

Print line(std::string text) { return {std::move(text), true}; }
Print text(std::string text) { return {std::move(text), false}; }

void printAll(const std::vector<Print>& prints) {
  for (const Print& print : prints) {
    if (print.line) {
      printLine(Text(print.text));
    } else {
      printText(Text(print.text));
    }
  }
}

// A display of 10 columns and 5 rows: the output rows are 1 to 4.
struct DisplayCase {
  const char* what;
  int startRow, startColumn;
  std::vector<Print> prints;
  std::vector<std::string> rows;  // rows 1 to 4, trailing blanks cut
  int cursorRow, cursorColumn;
  int beeps = 0;
};

std::string trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

const std::string Z(1, '\0');

const DisplayCase DisplayCases[] = {
    {"text then cursor after it", 1, 1, {text("abc")}, {"abc", "", "", ""}, 1, 4},
    {"empty line", 1, 1, {line("")}, {"", "", "", ""}, 2, 1},
    {"question and echo on one row", 1, 1, {text("Ok? "), line("y")}, {"Ok? y", "", "", ""}, 2, 1},
    {"row filled exactly takes one row", 1, 1, {line("0123456789"), text("x")}, {"0123456789", "x", "", ""}, 2, 2},
    {"longer text wraps", 1, 1, {line("0123456789abc")}, {"0123456789", "abc", "", ""}, 3, 1},
    {"line end on the last output row scrolls", 3, 1, {line("a"), line("b"), text("c")}, {"", "a", "b", "c"}, 4, 2},
    {"wrap on the last output row scrolls", 4, 1, {text("0123456789z")}, {"", "", "0123456789", "z"}, 4, 2},
    {"beep draws nothing", 1, 1, {text("a\ab")}, {"ab", "", "", ""}, 1, 3, 1},
    {"tab to the next column 8k+1", 1, 1, {text("a\tb")}, {"a       b", "", "", ""}, 1, 10},
    {"tab draws at least one blank", 1, 8, {text("\tb")}, {"        b", "", "", ""}, 1, 10},
    {"tab on a full row goes on on the next", 1, 1, {text("0123456789\tb")}, {"0123456789", "        b", "", ""}, 2, 10},
    {"tab from a row's end goes on to column 9 of the next", 1, 9, {text("\t"), text("b")}, {"", "        b", "", ""}, 2, 10},
    {"10 and 13 are new lines", 1, 1, {text("a\nb\rc")}, {"a", "b", "c", ""}, 3, 2},
    {"11 goes home", 2, 3, {text("abc\vX")}, {"X", "  abc", "", ""}, 1, 2},
    {"12 clears the output rows", 1, 1, {line("abc"), text("de\fX")}, {"X", "", "", ""}, 1, 2},
    {"28 moves right", 1, 1, {text("a\x1c" "b")}, {"a b", "", "", ""}, 1, 4},
    {"28 from the last column to the next row", 1, 10, {text("\x1c"), text("X")}, {"", "X", "", ""}, 2, 2},
    {"28 stays on the last output row", 4, 10, {text("\x1c"), text("X")}, {"", "", "", "         X"}, 4, 10},
    {"29 moves left", 1, 1, {text("ab\x1dX")}, {"aX", "", "", ""}, 1, 3},
    {"29 from column 1 to the row above", 2, 1, {text("\x1dX")}, {"         X", "", "", ""}, 1, 10},
    {"29 stays on row 1", 1, 1, {text("\x1dX")}, {"X", "", "", ""}, 1, 2},
    {"29 from a full row to its last column", 1, 1, {text("0123456789\x1dX")}, {"012345678X", "", "", ""}, 1, 10},
    {"30 moves up, not from row 1", 2, 1, {text("a\x1e" "b\x1e" "c")}, {" bc", "a", "", ""}, 1, 4},
    {"31 moves down, not from the last output row", 3, 1, {text("a\x1f" "b\x1f" "c")}, {"", "", "a", " bc"}, 4, 4},
    {"other control bytes are glyphs", 1, 1, {text(Z + "\b\x1b\x01\x7f\xff")}, {Z + "\b\x1b\x01\x7f\xff", "", "", ""}, 1, 7},
    {"fit rule moves a text that does not fit", 1, 1, {text("abcdefgh"), text("xyz")}, {"abcdefgh", "xyz", "", ""}, 2, 4},
    {"fit rule lets a text that fits stay", 1, 1, {text("abcdefg"), text("xyz")}, {"abcdefgxyz", "", "", ""}, 1, 10},
    {"fit rule on a full row", 1, 1, {text("0123456789"), text("x")}, {"0123456789", "x", "", ""}, 2, 2},
    {"fit rule never from column 1", 1, 1, {text("0123456789abc")}, {"0123456789", "abc", "", ""}, 2, 4},
    {"cursor on the last row: scroll first, then draw above it", 5, 3, {text("x")}, {"", "", "", "  x"}, 4, 4},
};

TEST(ConsoleTest, DisplayByteRulesAndFitRule) {
  for (const DisplayCase& c : DisplayCases) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    host.arrangement = ConsoleArrangement{false, false};
    host.mode = DisplayMode{10, 5, c.startRow, c.startColumn};
    startRun(host.services());
    printAll(c.prints);
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(trimmed(host.screenRow(row)), c.rows[static_cast<size_t>(row - 1)]) << row;
    EXPECT_EQ(host.cursorRow, c.cursorRow);
    EXPECT_EQ(host.cursorColumn, c.cursorColumn);
    EXPECT_EQ(host.beeps, c.beeps);
    EXPECT_EQ(host.rowsTouched.count(5), 0u);
    EXPECT_EQ(host.output, "");
    for (uint8_t attribute : host.attributes) EXPECT_EQ(attribute, 7);
  }
}

// No row of a display narrower than 9 columns reaches column 9, so a tab
// there ends at the row's end instead of running on for ever.
TEST(ConsoleTest, ATabOnADisplayNarrowerThanNineColumnsStopsAtTheRowsEnd) {
  RecordingHost host;
  host.arrangement = ConsoleArrangement{false, false};
  host.mode = DisplayMode{5, 5, 1, 2};
  startRun(host.services());
  printText(Text("\tb"));
  EXPECT_EQ(trimmed(host.screenRow(1)), "");
  EXPECT_EQ(trimmed(host.screenRow(2)), "b");
  EXPECT_EQ(host.cursorRow, 2);
  EXPECT_EQ(host.cursorColumn, 2);
}

TEST(ConsoleTest, ScrollsFirstOnlyOnceForACursorOnTheLastRow) {
  RecordingHost host;
  host.arrangement = ConsoleArrangement{false, false};
  host.mode = DisplayMode{80, 25, 25, 1};
  startRun(host.services());
  printText(Text("a"));
  printText(Text("b"));
  EXPECT_EQ(host.scrolls, 1);
  EXPECT_EQ(trimmed(host.screenRow(24)), "ab");
}

TEST(ConsoleTest, FitRuleOnAnEightyColumnDisplay) {
  struct Case {
    int column;
    bool lineEndFirst;
  };
  for (Case c : {Case{79, true}, Case{78, false}, Case{1, false}}) {
    RecordingHost host;
    host.arrangement = ConsoleArrangement{false, false};
    host.mode = DisplayMode{80, 25, 1, c.column};
    startRun(host.services());
    printText(Text("xyz"));
    EXPECT_EQ(host.cursorRow, c.lineEndFirst ? 2 : 1) << c.column;
  }
}

struct RedirectedCase {
  const char* what;
  std::vector<Print> prints;
  std::string bytes;
};

const std::string Eighty(80, 'e');
const std::string Hundred(100, 'h');
const std::string Seventy(70, 's');

const RedirectedCase RedirectedCases[] = {
    {"empty line", {line("")}, "\r\n"},
    {"80 bytes whole", {line(Eighty)}, Eighty + "\r\n"},
    {"100 bytes whole, no wrap", {line(Hundred)}, Hundred + "\r\n"},
    {"question and echo", {text("Ok? "), line("y")}, "Ok? y\r\n"},
    {"zero byte not written", {line(Z + ";")}, ";\r\n"},
    {"10 and 13 as 13 10", {text("a\nb\rc")}, "a\r\nb\r\nc"},
    {"other bytes unchanged", {text("\a\b\t\v\f\x1b\x1c\x7f\x82\xff")}, "\a\b\t\v\f\x1b\x1c\x7f\x82\xff"},
    {"fit rule by the output column", {text(Seventy), text("0123456789a")}, Seventy + "\r\n0123456789a"},
    {"fit rule: a text that fits", {text(Seventy), text("0123456789")}, Seventy + "0123456789"},
    {"zero bytes do not count", {text(Seventy + Z + Z + Z), text("0123456789")}, Seventy + "0123456789"},
    {"tab counts to 8k+1", {text(std::string(9, '\t')), text("123456789")}, std::string(9, '\t') + "\r\n123456789"},
    {"tab from 8k+1 moves a full stop", {text("\t" + std::string(63, 'x')), text("123456789")}, "\t" + std::string(63, 'x') + "123456789"},
    {"11 and 12 set column 1", {text(Seventy + "\v"), text(Seventy + "\f"), text(Seventy)}, Seventy + "\v" + Seventy + "\f" + Seventy},
    {"line end sets column 1", {line(Seventy), text(Seventy)}, Seventy + "\r\n" + Seventy},
    {"bytes 7 and 27 count", {text(std::string(70, '\a')), text("0123456789a")}, std::string(70, '\a') + "\r\n0123456789a"},
};

TEST(ConsoleTest, RedirectedBytesAndColumn) {
  for (const RedirectedCase& c : RedirectedCases) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    host.arrangement = ConsoleArrangement{true, true};
    startRun(host.services());
    printAll(c.prints);
    EXPECT_EQ(host.output, c.bytes);
    EXPECT_TRUE(host.rowsTouched.empty());
    EXPECT_EQ(host.beeps, 0);
  }
}

// Texts are passed over a word at a time up to a byte that does more than
// move the column: each byte value at each place of a word and of the tail.
TEST(ConsoleTest, RedirectedOutputFindsEveryControlByteWherever) {
  for (int value = 0; value < 256; ++value) {
    for (size_t place = 0; place < 19; ++place) {
      std::string printed(19, 'x');
      printed[place] = static_cast<char>(value);
      std::string expected = printed;
      if (value == 0) expected.erase(place, 1);
      if (value == 10 || value == 13) expected.replace(place, 1, "\r\n");
      RecordingHost host;
      host.arrangement = ConsoleArrangement{true, true};
      startRun(host.services());
      printText(Text(printed));
      ASSERT_EQ(host.output, expected) << "byte " << value << " at " << place;
    }
  }
}

// Keys in the keyboard queue and the text each pollKey gives.
struct PollCase {
  const char* what;
  std::vector<KeyStroke> queue;
  std::vector<std::string> results;
};

const PollCase PollCases[] = {
    {"no key", {}, {""}},
    {"character keys drop the scan code", {{'n', 0x31}, {3, 0x2E}, {13, 0x1C}}, {"n", "\x03", "\r"}},
    {"extended key", {{0, 0x3B}}, {Z + ";"}},
    {"Ctrl-Break is passed over", {{0, 0}, {'y', 0x15}}, {"y"}},
    {"a discarded key ends the call", {{0, 0x4C}, {'y', 0x15}}, {"", "y"}},
    {"0xFD is discarded", {{0xFD, 0}, {'y', 0x15}}, {"", "y"}},
    {"0xE0 and 0xF0 are characters", {{0xE0, 0}, {0xF0, 0}}, {"\xe0", "\xf0"}},
};

TEST(ConsoleTest, PollKeyDiscardRules) {
  for (const PollCase& c : PollCases) {
    SCOPED_TRACE(c.what);
    MemoryHost host;
    host.arrangement = ConsoleArrangement{false, false};
    host.keys.assign(c.queue.begin(), c.queue.end());
    startRun(host.services());
    for (const std::string& expected : c.results) EXPECT_EQ(pollKey().bytes(), expected);
    EXPECT_TRUE(host.keys.empty());
  }
}

TEST(ConsoleTest, ExtendedKeysKeptByScanCode) {
  std::set<int> kept = {0x03, 0x0F, 0x4B, 0x4D};
  for (int sc = 0x10; sc <= 0x19; ++sc) kept.insert(sc);
  for (int sc = 0x1E; sc <= 0x26; ++sc) kept.insert(sc);
  for (int sc = 0x2C; sc <= 0x32; ++sc) kept.insert(sc);
  for (int sc = 0x3B; sc <= 0x44; ++sc) kept.insert(sc);
  for (int sc = 0x47; sc <= 0x49; ++sc) kept.insert(sc);
  for (int sc = 0x4F; sc <= 0x8C; ++sc) kept.insert(sc);
  for (int sc = 1; sc <= 0xFF; ++sc) {
    MemoryHost host;
    host.arrangement = ConsoleArrangement{false, false};
    host.keys.push_back(KeyStroke{0, static_cast<uint8_t>(sc)});
    startRun(host.services());
    std::string expected = kept.count(sc) ? Z + static_cast<char>(sc) : "";
    EXPECT_EQ(pollKey().bytes(), expected) << std::hex << sc;
  }
}

TEST(ConsoleTest, RedirectedInputGivesEveryByteThenEndsTheRun) {
  MemoryHost host;
  host.arrangement = ConsoleArrangement{true, true};
  host.input = {0x00, 0xFF, 'n'};
  startRun(host.services());
  EXPECT_EQ(pollKey().bytes(), Z);
  EXPECT_EQ(pollKey().bytes(), "\xff");
  EXPECT_EQ(pollKey().bytes(), "n");
  try {
    pollKey();
    FAIL() << "pollKey returned at the end of the input";
  } catch (const MemoryHostExit& exit) {
    EXPECT_EQ(exit.status, 0);
  }
  EXPECT_EQ(host.output, "");
}

}  // namespace
