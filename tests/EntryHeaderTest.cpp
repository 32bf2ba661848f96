#include <gtest/gtest.h>

#include "app/EntryHeader.h"
#include "runtime/Channels.h"
#include "runtime/Run.h"
#include "support/ArchiveWriter.h"
#include "support/MemoryRun.h"

namespace {

class EntryHeaderTest : public ::testing::Test {
 protected:
  // Reads the first header of an archive of the given bytes.
  EntryHeader readFrom(const Bytes& archive) {
    host_.addFile("C:\\GAMES\\T.ARC", archive);
    startRun(host_.services());
    openChannel("T.ARC", 1);
    EntryHeader header;
    readEntryHeader(1, header);
    position_ = channelPosition(1);
    return header;
  }

  MemoryHost host_ = redirectedHost("");
  int32_t position_ = 0;
};

TEST_F(EntryHeaderTest, WorkedExample) {
  HeaderFields fields{"A.TXT", -1, 300};
  fields.filler = 0xEE;
  Bytes header = entryHeader(fields);
  ASSERT_EQ(header.size(), 22u);
  EXPECT_EQ(header[1], 0x2D);
  EXPECT_EQ(header[2], 0x49);
  EXPECT_EQ(header[5], 0x05);
  EXPECT_EQ(header[18], 0x2C);
  EXPECT_EQ(header[19], 0x01);

  EntryHeader read = readFrom(concat({header, patternData(300)}));
  EXPECT_TRUE(signatureMatches(read));
  EXPECT_EQ(storedName(read).bytes(), "A.TXT");
  EXPECT_EQ(read.dataSize, 300);
  EXPECT_EQ(position_, 22);
}

TEST_F(EntryHeaderTest, SignatureLengthByteIsIgnoredAndCaseMatters) {
  for (uint8_t length : {0, 4, 255}) {
    EntryHeader header;
    const uint8_t signature[] = {'-', 'I', 'D', '-'};
    header.signatureLength = length;
    std::copy(std::begin(signature), std::end(signature), header.signature);
    EXPECT_TRUE(signatureMatches(header)) << int(length);
  }
  EntryHeader lower;
  const uint8_t signature[] = {'-', 'i', 'd', '-'};
  std::copy(std::begin(signature), std::end(signature), lower.signature);
  EXPECT_FALSE(signatureMatches(lower));
}

TEST(StoredNameTest, CutToNameLength) {
  struct Case {
    int nameLength;
    std::string expected;
  };
  const std::string field("AB\0DEFGHIJKL", 12);
  const Case cases[] = {{0, ""}, {2, "AB"}, {3, std::string("AB\0", 3)}, {12, field}, {13, field}, {255, field}};
  for (const Case& c : cases) {
    EntryHeader header;
    header.nameLength = static_cast<uint8_t>(c.nameLength);
    std::copy(field.begin(), field.end(), header.name);
    EXPECT_EQ(storedName(header).bytes(), c.expected) << c.nameLength;
  }
}

TEST_F(EntryHeaderTest, NegativeSizeWithTopBitSet) {
  EntryHeader read = readFrom(entryHeader(HeaderFields{"X", -1, -2}));
  EXPECT_EQ(read.dataSize, -2);
}

TEST_F(EntryHeaderTest, ShortHeaderReadsMissingBytesAsZero) {
  Bytes full = entryHeader(HeaderFields{"ABCDEFGH.TXT", -1, 0x01020304});
  Bytes cut(full.begin(), full.begin() + 20);  // the two high bytes of the size are missing
  EntryHeader read = readFrom(cut);
  EXPECT_TRUE(signatureMatches(read));
  EXPECT_EQ(read.dataSize, 0x0304);
  EXPECT_EQ(position_, 20);
}

TEST_F(EntryHeaderTest, FewerThanFiveBytesCannotMatch) {
  EntryHeader read = readFrom(Bytes{4, '-', 'I', 'D'});
  EXPECT_FALSE(signatureMatches(read));
  EXPECT_EQ(position_, 4);
}

}  // namespace
