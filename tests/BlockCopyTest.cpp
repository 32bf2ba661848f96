// A long entry is copied a block of many steps at a time. A run that a fault
// stops inside an entry must leave the same files and print the same as the
// reference that copies single steps: these runs put one fault at every
// position where the outcome changes and compare the two.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BlockCopyPositions.h"
#include "app/Extraction.h"
#include "support/ArchiveWriter.h"
#include "support/MemoryRun.h"

namespace {

const std::string Archive = "C:\\GAMES\\ZARVO.-0";

enum class FaultKind { FullDisk, FileSizeLimit, BadArchiveByte, BadOutputByte };

// Only the archive is read and only the outputs are written in these runs, so
// a byte position of any read is one of the archive, of any write one of an
// output file.
class FaultyHost : public MemoryHost {
 public:
  FaultKind kind = FaultKind::FullDisk;
  int64_t at = INT64_MAX;  // the first byte that fails

  HostResult readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) override {
    return transfer(handle, count, moved, FaultKind::BadArchiveByte, DeviceFailureKind::ReadFault,
                    [&](uint32_t n, uint32_t& done) { return MemoryHost::readFile(handle, destination, n, done); });
  }
  HostResult writeFile(HostHandle handle, const uint8_t* source, uint32_t count, uint32_t& moved) override {
    return transfer(handle, count, moved, FaultKind::BadOutputByte, DeviceFailureKind::WriteFault,
                    [&](uint32_t n, uint32_t& done) { return MemoryHost::writeFile(handle, source, n, done); });
  }

 private:
  // A bad byte fails the transfer that reaches it, after the bytes before it
  // have moved, as a bad sector does.
  template <typename Move>
  HostResult transfer(HostHandle handle, uint32_t count, uint32_t& moved, FaultKind badKind,
                      DeviceFailureKind failure, Move move) {
    int64_t position = 0;
    if (kind != badKind || !MemoryHost::seekFile(handle, 0, SeekOrigin::Current, position).done() ||
        position + count <= at) {
      return move(count, moved);
    }
    uint32_t before = position < at ? static_cast<uint32_t>(at - position) : 0;
    HostResult result = move(before, moved);
    if (!result.done()) return result;
    return HostResult{HostAnswer::DeviceFailure, DeviceFailure{failure, true, false}};
  }
};

struct Outcome {
  RunOutcome run;
  std::string output;
  std::map<std::string, std::vector<uint8_t>> files;
};

Outcome runWith(const Bytes& archive, FaultKind kind, int64_t at, int32_t blockSize) {
  FaultyHost host;
  static_cast<MemoryHost&>(host) = redirectedHost("zarvo.-0");
  host.addFile(Archive, archive);
  host.kind = kind;
  host.at = at;
  if (kind == FaultKind::FullDisk) host.capacity = archive.size() + static_cast<uint64_t>(at);
  if (kind == FaultKind::FileSizeLimit) host.largestFile = static_cast<uint64_t>(at);
  Outcome outcome;
  outcome.run = runAfterStart(host, [&] { runExtraction(blockSize); });
  outcome.output = host.output;
  for (const std::string& name : host.fileNames()) outcome.files[name] = host.file(name)->data;
  return outcome;
}

// Each kind of fault at each position of the entry's data that starts at
// dataStart in the archive.
void expectSameOutcomes(const Bytes& archive, int64_t dataStart, const std::vector<int64_t>& positions,
                        int32_t blockSize) {
  const struct {
    FaultKind kind;
    const char* what;
    int64_t base;  // positions count in the archive for its bytes, else in the output
  } kinds[] = {
      {FaultKind::FullDisk, "full disk at output byte", 0},
      {FaultKind::FileSizeLimit, "file size limit at output byte", 0},
      {FaultKind::BadArchiveByte, "bad archive byte", dataStart},
      {FaultKind::BadOutputByte, "bad output byte", 0},
  };
  for (const auto& k : kinds) {
    for (int64_t at : positions) {
      SCOPED_TRACE(testing::Message() << k.what << " " << k.base + at << ", blocks of " << blockSize);
      Outcome reference = runWith(archive, k.kind, k.base + at, CopyChunkSize);
      Outcome blocks = runWith(archive, k.kind, k.base + at, blockSize);
      EXPECT_EQ(blocks.run.exited, reference.run.exited);
      EXPECT_EQ(blocks.run.status, reference.run.status);
      EXPECT_EQ(blocks.output, reference.output);
      EXPECT_TRUE(blocks.files == reference.files);
    }
  }
}

TEST(BlockCopyTest, EveryFaultLeavesWhatSingleStepsLeave) {
  // Small blocks show every case of a block's ends on a short entry.
  const int32_t SmallBlock = 3 * CopyChunkSize;
  Bytes data = patternData(95001, 5);
  Bytes first = entry("A.BIN", data);
  Bytes archive = concat({first, entry("B.TXT", bytesOf("after"))});
  expectSameOutcomes(archive, static_cast<int64_t>(first.size() - data.size()),
                     faultPositions(static_cast<int64_t>(data.size()), SmallBlock), SmallBlock);
}

TEST(BlockCopyTest, FaultsAtTheEndsOfTheProgramsOwnBlocks) {
  Bytes data = patternData(static_cast<size_t>(2 * CopyBlockSize + 25001), 6);
  Bytes archive = entry("BIG.BIN", data);
  const int64_t Block = CopyBlockSize;
  expectSameOutcomes(archive, static_cast<int64_t>(archive.size() - data.size()),
                     {0, CopyChunkSize - 1, Block - 1, Block, Block + 1, Block + CopyChunkSize, 2 * Block + 1,
                      static_cast<int64_t>(data.size()) - 1},
                     CopyBlockSize);
}

}  // namespace
