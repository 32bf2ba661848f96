#include "host/terminal/KeyDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct KeyCase {
  std::string bytes;
  uint8_t character;
  uint8_t scanCode;
};

// Each sequence, whole and alone, is one key.
const KeyCase Keys[] = {
    // Character keys and the control keys.
    {"a", 'a', 0x1E}, {"A", 'A', 0x1E}, {"1", '1', 0x02}, {"?", '?', 0x35}, {" ", ' ', 0x39},
    {"\r", 13, 0x1C}, {"\t", 9, 0x0F}, {"\x7f", 8, 0x0E}, {"\b", 8, 0x0E}, {"\x1b", 27, 0x01},
    {"\x03", 3, 0x2E}, {"\x1a", 26, 0x2C}, {"\x1c", 28, 0x2B},
    // Ctrl-2 sends the zero byte: the PC's extended key 3.
    {std::string(1, '\0'), 0, 0x03},
    // F1 to F12 as xterm, the linux console and rxvt send them.
    {"\x1bOP", 0, 0x3B}, {"\x1bOS", 0, 0x3E}, {"\x1b[[A", 0, 0x3B}, {"\x1b[[E", 0, 0x3F}, {"\x1b[11~", 0, 0x3B},
    {"\x1b[15~", 0, 0x3F}, {"\x1b[17~", 0, 0x40}, {"\x1b[21~", 0, 0x44}, {"\x1b[23~", 0, 0x85}, {"\x1b[24~", 0, 0x86},
    // With Shift, Ctrl and Alt; Alt wins over Ctrl, Ctrl over Shift.
    {"\x1b[1;2P", 0, 0x54}, {"\x1bO2Q", 0, 0x55}, {"\x1b[25~", 0, 0x56}, {"\x1b[34~", 0, 0x5D}, {"\x1b[21;2~", 0, 0x5D},
    {"\x1b[1;5P", 0, 0x5E}, {"\x1b[11^", 0, 0x5E}, {"\x1b[21;5~", 0, 0x67}, {"\x1b[1;3P", 0, 0x68}, {"\x1b[21;3~", 0, 0x71},
    {"\x1b[1;7P", 0, 0x68}, {"\x1b[1;6P", 0, 0x5E}, {"\x1b\x1bOP", 0, 0x68},
    {"\x1b[23;2~", 0, 0x87}, {"\x1b[24;5~", 0, 0x8A}, {"\x1b[23;3~", 0, 0x8B}, {"\x1b[24;3~", 0, 0x8C},
    // The cursor block.
    {"\x1b[A", 0, 0x48}, {"\x1bOB", 0, 0x50}, {"\x1b[D", 0, 0x4B}, {"\x1b[C", 0, 0x4D}, {"\x1b[H", 0, 0x47},
    {"\x1b[F", 0, 0x4F}, {"\x1b[1~", 0, 0x47}, {"\x1b[4~", 0, 0x4F}, {"\x1b[7~", 0, 0x47}, {"\x1b[8~", 0, 0x4F},
    {"\x1b[5~", 0, 0x49}, {"\x1b[6~", 0, 0x51}, {"\x1b[2~", 0, 0x52}, {"\x1b[3~", 0, 0x53}, {"\x1b[1;2A", 0, 0x48},
    {"\x1b[a", 0, 0x48}, {"\x1b[1;5D", 0, 0x73}, {"\x1b[1;5A", 0, 0x8D}, {"\x1bOa", 0, 0x8D}, {"\x1b[5^", 0, 0x84},
    {"\x1b[1;3A", 0, 0x98}, {"\x1b\x1b[A", 0, 0x98}, {"\x1b[E", 0, 0x4C}, {"\x1b[G", 0, 0x4C},
    // Shift-Tab, Alt with a letter, a digit, minus, equals, Enter, Backspace.
    {"\x1b[Z", 0, 0x0F}, {"\x1b" "a", 0, 0x1E}, {"\x1bQ", 0, 0x10}, {"\x1bm", 0, 0x32}, {"\x1b" "1", 0, 0x78},
    {"\x1b" "9", 0, 0x80}, {"\x1b" "0", 0, 0x81}, {"\x1b-", 0, 0x82}, {"\x1b=", 0, 0x83}, {"\x1b\r", 0, 0x1C},
    {"\x1b\x7f", 0, 0x0E}, {"\x1b\x1b", 0, 0x01},
    // The keypad in application mode.
    {"\x1bOM", 13, 0x1C}, {"\x1bOq", '1', 0x02}, {"\x1bOk", '+', 0x0D},
    // The 8-bit forms of ESC [ and ESC O, as a terminal in 8-bit mode sends them.
    {"\xc2\x9b" "A", 0, 0x48}, {"\xc2\x9b" "15~", 0, 0x3F}, {"\xc2\x8fP", 0, 0x3B},
    // UTF-8 characters of code page 437 give their byte.
    {"\xc3\xa9", 0x82, 0}, {"\xe2\x96\x91", 0xB0, 0}, {"\xc2\xb2", 0xFD, 0}, {"\xce\xb1", 0xE0, 0},
};

bool onlyEscapes(const std::string& bytes) { return bytes.find_first_not_of('\x1b') == std::string::npos; }

TEST(KeyDecoderTest, DecodesEveryKeyOfTheTable) {
  for (const KeyCase& c : Keys) {
    const std::string& bytes = c.bytes;
    TerminalInput input = decodeTerminalInput(bytes, true, false);
    ASSERT_EQ(input.kind, TerminalInputKind::Key) << testing::PrintToString(bytes);
    EXPECT_EQ(input.length, bytes.size()) << testing::PrintToString(bytes);
    EXPECT_EQ(input.key.character, c.character) << testing::PrintToString(bytes);
    EXPECT_EQ(input.key.scanCode, c.scanCode) << testing::PrintToString(bytes);
    // A key that is all there needs no wait for more.
    if (!onlyEscapes(bytes)) {
      EXPECT_EQ(decodeTerminalInput(bytes, false, false).kind, TerminalInputKind::Key) << testing::PrintToString(bytes);
    }
    // Begun, a sequence waits for the rest however long it takes: only
    // Escapes alone can be taken as keys of their own.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      std::string front = bytes.substr(0, cut);
      if (onlyEscapes(front)) continue;
      EXPECT_EQ(decodeTerminalInput(front, true, false).kind, TerminalInputKind::Incomplete)
          << testing::PrintToString(front);
    }
  }
}

TEST(KeyDecoderTest, TakesOneKeyOffTheFront) {
  TerminalInput up = decodeTerminalInput("\x1b[Ax", false, false);
  EXPECT_EQ(up.length, 3u);
  EXPECT_EQ(up.key.scanCode, 0x48);
  // A byte that cannot be inside a sequence ends it and is a key of its own.
  TerminalInput cut = decodeTerminalInput("\x1b[1\r", false, false);
  EXPECT_EQ(cut.kind, TerminalInputKind::Discarded);
  EXPECT_EQ(cut.length, 3u);
  EXPECT_EQ(decodeTerminalInput("\x1bO\x1b[A", true, false).length, 2u);
  EXPECT_EQ(decodeTerminalInput("\xe2\x96y", true, false).length, 2u);
  TerminalInput plain = decodeTerminalInput("ny", false, false);
  EXPECT_EQ(plain.length, 1u);
  EXPECT_EQ(plain.key.character, 'n');
}

// An Escape alone is the one thing time decides: the Escape key once nothing
// follows in time. Everything else waits for its bytes.
TEST(KeyDecoderTest, OnlyAnEscapeAtTheEndIsTakenWhenTheWaitIsOver) {
  struct Case {
    const char* bytes;
    uint8_t scanCode;  // of the key taken once the wait is over; 0: still incomplete
  };
  const Case cases[] = {
      {"\x1b", 0x01},  {"\x1b\x1b", 0x01}, {"\x1b[", 0},    {"\x1b[1;", 0}, {"\x1b[[", 0},
      {"\x1bO", 0},    {"\x1bO5", 0},      {"\xe2\x96", 0}, {"\x1b\xc3", 0}, {"\x1b\x1b[", 0},
      {"\x1b\x1bO", 0}, {"\x1b[M", 0},     {"\x1b[M \xc3", 0}, {"\x1b[20", 0},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    EXPECT_EQ(decodeTerminalInput(bytes, false, false).kind, TerminalInputKind::Incomplete) << testing::PrintToString(bytes);
    TerminalInput taken = decodeTerminalInput(bytes, true, false);
    if (c.scanCode == 0) {
      EXPECT_EQ(taken.kind, TerminalInputKind::Incomplete) << testing::PrintToString(bytes);
    } else {
      EXPECT_EQ(taken.kind, TerminalInputKind::Key) << testing::PrintToString(bytes);
      EXPECT_EQ(taken.length, bytes.size()) << testing::PrintToString(bytes);
      EXPECT_EQ(taken.key.scanCode, c.scanCode) << testing::PrintToString(bytes);
    }
  }
}

TEST(KeyDecoderTest, DiscardsWhatIsNoPcKeyWhole) {
  const char* cases[] = {
      "\x1b[201~",      // the end of a paste without its start
      "\x1b[?1;2c",     // a device attribute answer
      "\x1b[99~",       // no such key
      "\x1b[5;1;1A",    // too many parameters
      "\x1b\x01",       // Alt with Ctrl-A
      "\xe2\x82\xac",   // the euro sign, not in code page 437
      "\xe2\x98\xba",   // a glyph code page 437 shows only for a control byte
      "\xff",           // not UTF-8
      "\x80",           // a stray continuation byte
  };
  for (const char* bytes : cases) {
    TerminalInput input = decodeTerminalInput(bytes, true, false);
    EXPECT_EQ(input.kind, TerminalInputKind::Discarded) << testing::PrintToString(std::string(bytes));
    EXPECT_EQ(input.length, std::string(bytes).size()) << testing::PrintToString(std::string(bytes));
  }
}

// Mouse reports in every form, and focus reports, are taken whole, also behind
// an Escape, however their bytes arrive.
TEST(KeyDecoderTest, MouseAndFocusReportsAreTakenWhole) {
  const std::string reports[] = {
      "\x1b[M !!",                   // a press at column 1, row 1
      "\x1b[M#!!",                   // its release
      "\x1b[M n!",                   // a press at column 78, whose byte is an n
      "\x1b[M`\x7f\x7f",             // the wheel at column 95
      "\x1b[M\xe0\xc8!",             // beyond column 95, one byte each
      "\x1b[M \xc3\xa8\xc2\x98",     // the UTF-8 form: column 200, row 120
      "\x1b[M \xc3\xa8!",            // the UTF-8 form, one value of two bytes
      "\x1b[<0;10;5M",               // SGR press and release
      "\x1b[<0;10;5m",
      "\x1b[32;10;5M",               // urxvt
      "\x1b[I",                      // focus in and out
      "\x1b[O",
  };
  for (const std::string& bytes : reports) {
    for (const std::string& input : {bytes, "\x1b" + bytes}) {
      TerminalInput taken = decodeTerminalInput(input + "y", false, false);
      EXPECT_EQ(taken.kind, TerminalInputKind::Report) << testing::PrintToString(input);
      EXPECT_EQ(taken.length, input.size()) << testing::PrintToString(input);
      for (size_t cut = 1; cut < input.size(); ++cut) {
        std::string front = input.substr(0, cut);
        if (onlyEscapes(front)) continue;
        EXPECT_EQ(decodeTerminalInput(front, true, false).kind, TerminalInputKind::Incomplete)
            << testing::PrintToString(front);
      }
    }
  }
}

TEST(KeyDecoderTest, MouseReportOfATerminalInEightBitMode) {
  TerminalInput report = decodeTerminalInput("\xc2\x9bM n!y", false, false);
  EXPECT_EQ(report.kind, TerminalInputKind::Report);
  EXPECT_EQ(report.length, 6u);
}

TEST(KeyDecoderTest, CursorReportOnlyWhenOneIsExpected) {
  TerminalInput report = decodeTerminalInput("\x1b[12;40R", false, true);
  ASSERT_EQ(report.kind, TerminalInputKind::CursorReport);
  EXPECT_EQ(report.row, 12);
  EXPECT_EQ(report.column, 40);
  EXPECT_EQ(report.length, 8u);
  EXPECT_EQ(decodeTerminalInput("\x1b[12;40R", false, false).kind, TerminalInputKind::Discarded);
  // The same bytes as Shift-F3 at row 1, column 2.
  EXPECT_EQ(decodeTerminalInput("\x1b[1;2R", false, true).kind, TerminalInputKind::CursorReport);
  TerminalInput shiftF3 = decodeTerminalInput("\x1b[1;2R", false, false);
  EXPECT_EQ(shiftF3.kind, TerminalInputKind::Key);
  EXPECT_EQ(shiftF3.key.scanCode, 0x56);
  // An Escape typed just before the answer is the Escape key, and the answer
  // follows it; when no answer is expected, the two are Alt-Shift-F3.
  TerminalInput escape = decodeTerminalInput("\x1b\x1b[3;4R", false, true);
  EXPECT_EQ(escape.kind, TerminalInputKind::Key);
  EXPECT_EQ(escape.length, 1u);
  EXPECT_EQ(escape.key.character, 27);
  EXPECT_EQ(decodeTerminalInput("\x1b[3;4R", false, true).kind, TerminalInputKind::CursorReport);
  TerminalInput altShiftF3 = decodeTerminalInput("\x1b\x1b[1;2R", false, false);
  EXPECT_EQ(altShiftF3.length, 7u);
  EXPECT_EQ(altShiftF3.key.scanCode, 0x6A);
}

TEST(KeyDecoderTest, PasteStartsAtItsMarkerAlsoBehindAnEscape) {
  TerminalInput start = decodeTerminalInput("\x1b[200~ny", false, false);
  EXPECT_EQ(start.kind, TerminalInputKind::PasteStart);
  EXPECT_EQ(start.length, 6u);
  // An Escape key typed just before the paste goes with the marker, so the
  // pasted bytes still count as pasted.
  TerminalInput behindEscape = decodeTerminalInput("\x1b\x1b[200~", false, false);
  EXPECT_EQ(behindEscape.kind, TerminalInputKind::PasteStart);
  EXPECT_EQ(behindEscape.length, 7u);
  EXPECT_EQ(decodeTerminalInput("\x1b[200;2~", true, false).kind, TerminalInputKind::Discarded);
}

// Escape after Escape, as an unbracketed paste can bring them: each pair is
// Alt-Escape, whatever the length of the run.
TEST(KeyDecoderTest, LongRunOfEscapesIsDecodedAPairAtATime) {
  std::string run(100000, '\x1b');
  std::string_view rest = run;
  while (!rest.empty()) {
    TerminalInput taken = decodeTerminalInput(rest, true, false);
    ASSERT_EQ(taken.kind, TerminalInputKind::Key);
    ASSERT_EQ(taken.length, 2u);
    ASSERT_EQ(taken.key.scanCode, 0x01);
    rest.remove_prefix(taken.length);
  }
}

// A sequence longer than any key is dropped to its final byte without being
// held whole.
TEST(KeyDecoderTest, OverlongSequenceIsDroppedToItsEnd) {
  std::string digits(100, '1');
  TerminalInput start = decodeTerminalInput("\x1b[" + digits, false, false);
  EXPECT_EQ(start.kind, TerminalInputKind::LongSequence);
  EXPECT_LT(start.length, 100u);
  struct Case {
    std::string bytes;
    size_t length;
    bool ended;
  };
  const Case cases[] = {{"123;4~y", 6, true}, {"123", 3, false}, {"12\ry", 2, true}, {"", 0, false}};
  for (const Case& c : cases) {
    SkippedBytes rest = sequenceRest(c.bytes);
    EXPECT_EQ(rest.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(rest.ended, c.ended) << testing::PrintToString(c.bytes);
  }
}

// Keys arriving a byte at a time with any gap between them, but for an Escape
// followed in time, decode into the same keys as when they arrive at once.
TEST(KeyDecoderTest, KeysArrivingByteByByteAreTheSameKeys) {
  std::vector<std::string> parts;
  for (const KeyCase& c : Keys) {
    if (!onlyEscapes(c.bytes)) parts.push_back(c.bytes);
  }
  for (const char* report : {"\x1b[M n!", "\x1b[M \xc3\xa8\xc2\x98", "\x1b[<0;10;5M", "\x1b[I"}) parts.push_back(report);
  std::mt19937 random(99);
  for (int round = 0; round < 500; ++round) {
    std::string stream;
    std::vector<std::pair<uint8_t, uint8_t>> expected;
    for (int i = 0; i < 12; ++i) {
      const std::string& part = parts[random() % parts.size()];
      stream += part;
      TerminalInput whole = decodeTerminalInput(part, true, false);
      if (whole.kind == TerminalInputKind::Key) expected.emplace_back(whole.key.character, whole.key.scanCode);
    }
    std::vector<std::pair<uint8_t, uint8_t>> decoded;
    std::string bytes;
    for (size_t at = 0; at < stream.size(); ++at) {
      bytes.push_back(stream[at]);
      bool last = at + 1 == stream.size();
      while (!bytes.empty()) {
        // The wait is over every time, but where an Escape is followed in time.
        bool waitOver = last || bytes.back() != '\x1b';
        TerminalInput taken = decodeTerminalInput(bytes, waitOver, false);
        if (taken.kind == TerminalInputKind::Incomplete) break;
        if (taken.kind == TerminalInputKind::Key) decoded.emplace_back(taken.key.character, taken.key.scanCode);
        bytes.erase(0, taken.length);
      }
    }
    EXPECT_TRUE(bytes.empty()) << testing::PrintToString(stream);
    ASSERT_EQ(decoded, expected) << testing::PrintToString(stream);
  }
}

TEST(KeyDecoderTest, PastedBytesRunUpToTheEndMarker) {
  struct Case {
    std::string bytes;
    size_t length;
    bool ended;
  };
  const Case cases[] = {
      {"ny\x1b[201~k", 8, true},
      {"\x1b[201~", 6, true},
      {"ny", 2, false},
      {"", 0, false},
      // A tail that may be the marker's start stays for the next read.
      {"ny\x1b", 2, false},
      {"ny\x1b[201", 2, false},
      {"ny\x1b[20x", 7, false},
      // Pasted bytes that look like keys or another paste's start are pasted too.
      {"\x1b[A\x1b[200~y\x1b[201~\x1b[201~", 16, true},
  };
  for (const Case& c : cases) {
    SkippedBytes pasted = pastedBytes(c.bytes);
    EXPECT_EQ(pasted.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(pasted.ended, c.ended) << testing::PrintToString(c.bytes);
  }
}

// The end marker split between two reads at every place.
TEST(KeyDecoderTest, PasteEndsAcrossReads) {
  const std::string Marker = "\x1b[201~";
  for (size_t split = 0; split <= Marker.size(); ++split) {
    std::string first = "ny" + Marker.substr(0, split);
    SkippedBytes early = pastedBytes(first);
    EXPECT_EQ(early.ended, split == Marker.size()) << split;
    if (early.ended) continue;
    std::string second = first.substr(early.length) + Marker.substr(split) + "k";
    SkippedBytes late = pastedBytes(second);
    EXPECT_TRUE(late.ended) << split;
    EXPECT_EQ(second.substr(late.length), "k") << split;
  }
}

// The keyboard loop takes bytes off the front until none are left: every
// answer must take at least one byte and no more than there are, whatever
// the terminal sends.
TEST(KeyDecoderTest, AlwaysMovesOnThroughArbitraryBytes) {
  std::mt19937 random(1234);
  const std::string Alphabet = "\x1b[O;0123456789~^$@ABCDPQRSZabcdMjq<IR\r\x7f\xc2\x9b\xc3\xa9\xe2\x96\x80\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    size_t length = 1 + random() % 12;
    for (size_t i = 0; i < length; ++i) {
      bytes.push_back(round % 2 ? static_cast<char>(random() % 256) : Alphabet[random() % Alphabet.size()]);
    }
    // A key decided on the bytes so far stays decided, whatever follows:
    // no byte that comes later splits it or takes it back.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      for (bool reportExpected : {false, true}) {
        TerminalInput early = decodeTerminalInput(std::string_view(bytes).substr(0, cut), false, reportExpected);
        if (early.kind == TerminalInputKind::Incomplete) continue;
        TerminalInput late = decodeTerminalInput(bytes, false, reportExpected);
        ASSERT_EQ(late.kind, early.kind) << testing::PrintToString(bytes) << " " << cut;
        ASSERT_EQ(late.length, early.length) << testing::PrintToString(bytes) << " " << cut;
        ASSERT_EQ(late.key.character, early.key.character) << testing::PrintToString(bytes) << " " << cut;
        ASSERT_EQ(late.key.scanCode, early.key.scanCode) << testing::PrintToString(bytes) << " " << cut;
      }
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      TerminalInput taken{};
      for (bool reportExpected : {false, true}) {
        taken = decodeTerminalInput(rest, true, reportExpected);
        if (taken.kind == TerminalInputKind::Incomplete) break;
        ASSERT_GE(taken.length, 1u) << testing::PrintToString(bytes);
        ASSERT_LE(taken.length, rest.size()) << testing::PrintToString(bytes);
      }
      // The rest is the start of a sequence still under way.
      if (taken.kind == TerminalInputKind::Incomplete) break;
      rest.remove_prefix(taken.length);
      if (taken.kind == TerminalInputKind::LongSequence) rest.remove_prefix(sequenceRest(rest).length);
    }
  }
}

}  // namespace
