#include <gtest/gtest.h>

#include <functional>

#include "host/memory/MemoryHost.h"
#include "runtime/Console.h"
#include "runtime/Run.h"
#include "runtime/Text.h"
#include "support/MemoryRun.h"

namespace {

// Runs an operation inside a started program and returns the error report it
// ended with, or "" when it returned.
std::string reportOf(const std::function<void()>& operation) {
  MemoryHost host = redirectedHost("");
  try {
    startRun(host.services());
    operation();
  } catch (const MemoryHostExit&) {
    return host.output;
  }
  return "";
}

std::string messageOf(const std::string& report) {
  size_t end = report.find(" in module");
  return end == std::string::npos ? report : report.substr(2, end - 2);
}

TEST(TextTest, EqualityIsExactByteComparison) {
  EXPECT_FALSE(textEquals("n", "N"));
  EXPECT_TRUE(textEquals("", ""));
  EXPECT_FALSE(textEquals("-id-", "-ID-"));
  EXPECT_FALSE(textEquals(Text(std::string("a\0", 2)), "a"));
  EXPECT_TRUE(textEquals(Text(std::string("a\0b", 3)), Text(std::string("a\0b", 3))));
}

TEST(TextTest, LeftPartAndBlanksCounts) {
  MemoryHost host = redirectedHost("");
  startRun(host.services());
  Text twelve("ABCDEFGHIJKL");
  EXPECT_EQ(leftPart(twelve, 0).bytes(), "");
  EXPECT_EQ(leftPart(twelve, 5).bytes(), "ABCDE");
  EXPECT_EQ(leftPart(twelve, 12).bytes(), "ABCDEFGHIJKL");
  EXPECT_EQ(leftPart(twelve, 255).bytes(), "ABCDEFGHIJKL");
  EXPECT_EQ(blanks(0).bytes(), "");
  EXPECT_EQ(blanks(3).bytes(), "   ");
  EXPECT_EQ(blanks(9999).length(), 9999);
}

TEST(TextTest, CharCodeIsUnsigned) {
  MemoryHost host = redirectedHost("");
  startRun(host.services());
  EXPECT_EQ(charCode(Text(std::string(1, '\0'))), 0);
  EXPECT_EQ(charCode(Text(std::string(1, '\xFF'))), 255);
  EXPECT_EQ(charCode(Text(std::string(1, '\x82'))), 0x82);
}

TEST(TextTest, FieldTextKeepsZeroBytesAndBlanks) {
  const uint8_t field[] = {'A', 0, ' ', ' '};
  EXPECT_EQ(fieldText(field, 4).bytes(), std::string("A\0  ", 4));
}

TEST(TextTest, IllegalCountsRaiseError5) {
  struct Case {
    const char* what;
    std::function<void()> operation;
  };
  Text big(std::string(16384, 'x'));
  const Case cases[] = {
      {"leftPart -1", [] { leftPart("ABC", -1); }},
      {"blanks -1", [] { blanks(-1); }},
      {"blanks past the text limit", [] { blanks(MaxTextLength + 1); }},
      {"charCode of empty", [] { charCode(""); }},
      {"join to 32768", [&] { joinText(big, big); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageOf(reportOf(c.operation)), "Illegal function call") << c.what;
  }
}

TEST(TextTest, JoinUpToTheLimitSucceeds) {
  Text a(std::string(16384, 'x'));
  Text b(std::string(16383, 'y'));
  std::string report = reportOf([&] { EXPECT_EQ(joinText(a, b).length(), 32767); });
  EXPECT_EQ(report, "");
}

TEST(CommandTailTest, BlanksCaseAndEnd) {
  struct Case {
    std::string tail;
    std::string argument;
  };
  const Case cases[] = {
      {"   zarvo.-0  ", "ZARVO.-0  "},
      {"\tzarvo", "\tZARVO"},
      {"a\x82z", "A\x82Z"},
      {"   ", ""},
      {"", ""},
      {"name\rrest", "NAME"},
      {std::string("name\0rest", 9), "NAME"},
  };
  for (const Case& c : cases) {
    MemoryHost host = redirectedHost(c.tail);
    startRun(host.services());
    EXPECT_EQ(commandTail().bytes(), c.argument) << c.tail;
    EXPECT_EQ(commandTail().bytes(), c.argument) << "a second call, " << c.tail;
  }
}

}  // namespace
