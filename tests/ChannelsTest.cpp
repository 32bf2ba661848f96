// File channels through the in-memory host: name resolution, the opening
// sequence, transfers, devices, closing and deletion, with forced host answers
// for the conditions a real machine cannot be made to produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <tuple>

#include "host/memory/MemoryHost.h"
#include "runtime/Channels.h"
#include "runtime/Run.h"
#include "support/MemoryRun.h"

// While set, allocations that may fail fail, as they do when memory runs out.
bool nothrowAllocationsFail = false;

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (nothrowAllocationsFail) return nullptr;
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

using Bytes = std::vector<uint8_t>;

// Runs service operations as one program run; gives the numbered error that
// ended it, 0 for a normal end.
template <class Body>
RunTimeError runWith(MemoryHost& host, Body body) {
  try {
    startRun(host.services());
    body();
    endProgram();
  } catch (const MemoryHostExit&) {
  }
  return errorCode();
}

HostResult result(HostAnswer answer) { return HostResult{answer, {}}; }

struct Forced {
  HostCall call;
  int occurrence;  // the n-th call of this kind, counting from 1; 0 for every one
  InjectedAnswer answer;
};

// Forces answers onto chosen calls and records the order of all file calls.
void force(MemoryHost& host, std::vector<Forced> rules, std::vector<HostCall>* calls = nullptr) {
  host.injector = [rules, calls, counts = std::map<HostCall, int>{}](HostCall call,
                                                                      int) mutable -> std::optional<InjectedAnswer> {
    if (calls) calls->push_back(call);
    int n = ++counts[call];
    for (const Forced& rule : rules) {
      if (rule.call == call && (rule.occurrence == 0 || rule.occurrence == n)) return rule.answer;
    }
    return std::nullopt;
  };
}

InjectedAnswer refuse(HostAnswer answer) { return InjectedAnswer{result(answer), 0}; }

const std::string Games = "C:\\GAMES\\";

TEST(ChannelsTest, ResolvesNamesByTheDosRules) {
  struct Case {
    std::string name;
    std::string resolved;  // empty when an error is expected
    RunTimeError error = 0;
  };
  std::string deep;
  for (int i = 0; i < 13; ++i) deep += "AAAAAAAA\\";
  const std::string longest = deep + "ABC";  // 129 characters with "C:\GAMES\"
  const Case cases[] = {
      {"abc.txt", Games + "ABC.TXT"},
      {"a b .t x", Games + "A B.T X"},
      // Blanks that end a field and a final "." are padding, as in a stored 8.3 name.
      {"ABC         ", Games + "ABC"},
      {"ABC     .   ", Games + "ABC"},
      {"ABC     DEF", Games + "ABC.DEF"},
      {"readme.", Games + "README"},
      {"sub .\\a. ", Games + "SUB\\A"},
      {"   ", "", BadFileName},
      {" .txt", "", BadFileName},
      // A name that ends in a separator names no file.
      {"new/", "", BadFileName},
      {"z.-0\\", "", BadFileName},
      {"\\", "", BadFileName},
      {"\x82t\xe9.dat", Games + "\x82T\xe9.DAT"},
      {"ABCDEFGHIJ", Games + "ABCDEFGH.IJ"},
      {"ABCDEFGHIJKLM", Games + "ABCDEFGH.IJK"},
      {"abc.text", Games + "ABC.TEX"},
      {"ABCDEFGHIJ.TXT", "", BadFileName},
      {"a.b.c", "", BadFileName},
      {"..\\zarvo.-0", "C:\\ZARVO.-0"},
      {"../x/./y", "C:\\X/Y"},
      {"sub\\.", "C:\\GAMES\\SUB"},
      {"sub\\..", "C:\\GAMES"},
      {".", "C:\\GAMES"},
      {"..", "C:\\"},
      {"\\games\\a", "C:\\GAMES\\A"},
      {"/x", "C:/X"},
      {"c:", Games},
      {"", Games},
      {"d:\\x", "D:\\X"},
      {"d:x", "", DeviceUnavailable},
      {"1:x", "", DeviceUnavailable},
      {"..\\..\\x", "", BadFileName},
      {"\\..", "", BadFileName},
      {"...", "", BadFileName},
      {".x", "", BadFileName},
      {"..x", "", BadFileName},
      {"sub\\.\\.x", "", BadFileName},
      {"a\x1f", "", BadFileName},
      {longest, Games + longest},
      {longest + "D", "", BadFileName},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    Text resolved;
    RunTimeError error = runWith(host, [&] {
      bool isPattern = false;
      resolved = resolveFileName(Text(c.name), isPattern);
    });
    EXPECT_EQ(error, c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(resolved.bytes(), c.resolved) << c.name;
    }
  }
  for (char refused : std::string("\"+,:;<=>[]|")) {
    MemoryHost host;
    std::string name = std::string("ab") + refused;
    EXPECT_EQ(runWith(host, [&] {
                bool isPattern = false;
                resolveFileName(Text(name), isPattern);
              }),
              BadFileName)
        << name;
  }
}

// Names already in 8.3 shape, each on either side of a bound: their own
// form, or the full shaping, applies; and the current directory's length
// counts as it does for any other name.
TEST(ChannelsTest, ResolvesEightThreeNamesAtTheirBounds) {
  std::string deep = "AAAAAAAA";
  for (int i = 0; i < 12; ++i) deep += "\\AAAAAAAA";  // 120 characters with "C:\" and "\"
  const std::string inDeep = "C:\\" + deep + "\\";
  const std::tuple<std::string, std::string, std::string, RunTimeError> cases[] = {
      {"GAMES", "abcdefgh.txt", Games + "ABCDEFGH.TXT", 0},
      {"GAMES", "abcdefghi", Games + "ABCDEFGH.I", 0},
      {"GAMES", "a.txt1", Games + "A.TXT", 0},
      {"GAMES", "\x82.\xe9", Games + "\x82.\xE9", 0},
      {"GAMES", "a.", Games + "A", 0},
      {"GAMES", "a..b", "", BadFileName},
      {"", "a.b", "C:\\A.B", 0},
      {deep, "abcde.txt", inDeep + "ABCDE.TXT", 0},
      {deep, "abcdefgh", inDeep + "ABCDEFGH", 0},
      {deep, "abcdef.txt", "", BadFileName},
      {deep, "abcdefghi", "", BadFileName},
  };
  for (const auto& [directory, name, expected, expectedError] : cases) {
    MemoryHost host;
    host.currentDirectoryName = directory;
    Text resolved;
    bool isPattern = true;
    EXPECT_EQ(runWith(host, [&] { resolved = resolveFileName(Text(name), isPattern); }), expectedError) << name;
    if (expectedError == 0) {
      EXPECT_EQ(resolved.bytes(), expected) << name;
      EXPECT_FALSE(isPattern) << name;
    }
  }
}

TEST(ChannelsTest, MarksPatternsOnlyInTheLastComponent) {
  const std::pair<const char*, bool> cases[] = {
      {"*.TXT", true}, {"A?C", true}, {"*\\A", false}, {"A.TXT*", false}, {"D?R\\A*", true}};
  for (const auto& [name, pattern] : cases) {
    MemoryHost host;
    bool isPattern = !pattern;
    EXPECT_EQ(runWith(host, [&] { resolveFileName(Text(name), isPattern); }), 0);
    EXPECT_EQ(isPattern, pattern) << name;
  }
}

TEST(ChannelsTest, OpeningChecksRunInOrder) {
  struct Case {
    std::string name;
    int number;
    bool numberOpen;
    RunTimeError error;
  };
  const Case cases[] = {
      {"", 1, false, BadFileNameOrNumber},
      {"", 0, false, BadFileNameOrNumber},
      {"lpt1:", 1, false, BadFileMode},
      {"Kybd:", 1, false, BadFileMode},
      {"COM1:9600,N,8,1", 1, false, BadFileMode},
      {"pipe:", 1, false, DeviceUnavailable},
      {"lpt1:", 0, false, BadFileNameOrNumber},
      {"lpt1:", 3, true, FileAlreadyOpen},
      {"PIPE:", 3, true, FileAlreadyOpen},
      {"*.TXT", 0, false, BadFileName},
      {"A.TXT", 0, false, BadFileNameOrNumber},
      {"A.TXT", 256, false, BadFileNameOrNumber},
      {"A.TXT", 3, true, FileAlreadyOpen},
      {"LPT4:", 1, false, BadFileName},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    RunTimeError error = runWith(host, [&] {
      if (c.numberOpen) openChannel(Text("OTHER"), c.number);
      openChannel(Text(c.name), c.number);
    });
    EXPECT_EQ(error, c.error) << c.name << " on " << c.number;
  }
}

// The creation's handle stays the channel's: it reads and writes.
TEST(ChannelsTest, OpeningAMissingFileCreatesIt) {
  MemoryHost host;
  std::vector<HostCall> calls;
  force(host, {}, &calls);
  int32_t length = -1;
  uint8_t back[2] = {};
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("new.dat"), 1);
              length = channelLength(1);
              const uint8_t data[] = {7, 8};
              writeBlock(1, data, 2);
              seekChannel(1, 0);
              readBlock(1, back, 2);
              closeChannel(1);
            }),
            0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(Bytes(back, back + 2), (Bytes{7, 8}));
  ASSERT_TRUE(host.hasFile(Games + "NEW.DAT"));
  EXPECT_EQ(host.file(Games + "NEW.DAT")->data, (Bytes{7, 8}));
  const std::vector<HostCall> opening = {HostCall::OpenExisting, HostCall::CreateFile, HostCall::DeviceInformation};
  std::erase(calls, HostCall::CurrentDirectory);
  ASSERT_GE(calls.size(), opening.size());
  EXPECT_EQ(std::vector<HostCall>(calls.begin(), calls.begin() + 3), opening);
}

TEST(ChannelsTest, OpenRefusalsGiveTheirErrors) {
  struct Case {
    const char* what;
    std::vector<Forced> rules;
    RunTimeError error;
  };
  HostResult writeProtected{HostAnswer::DeviceFailure, {DeviceFailureKind::WriteProtected, true, false}};
  const Case cases[] = {
      {"all access denied", {{HostCall::OpenExisting, 0, refuse(HostAnswer::AccessDenied)}}, PathFileAccessError},
      {"sharing violation", {{HostCall::OpenExisting, 0, refuse(HostAnswer::SharingViolation)}}, PermissionDenied},
      {"lock violation", {{HostCall::OpenExisting, 0, refuse(HostAnswer::LockViolation)}}, PermissionDenied},
      {"path not found", {{HostCall::OpenExisting, 0, refuse(HostAnswer::PathNotFound)}}, PathNotFound},
      {"too many open files", {{HostCall::OpenExisting, 0, refuse(HostAnswer::TooManyOpenFiles)}}, PathFileAccessError},
      {"no such drive", {{HostCall::OpenExisting, 0, refuse(HostAnswer::NoSuchDrive)}}, DeviceUnavailable},
      {"other refusal", {{HostCall::OpenExisting, 0, refuse(HostAnswer::Refused)}}, PathFileAccessError},
      {"write-protected disk", {{HostCall::OpenExisting, 0, InjectedAnswer{writeProtected, 0}}}, PermissionDenied},
      {"directory full", {{HostCall::CreateFile, 0, refuse(HostAnswer::DirectoryFull)}}, TooManyFiles},
      {"create denied", {{HostCall::CreateFile, 0, refuse(HostAnswer::AccessDenied)}}, PathFileAccessError},
      {"create: too many open files", {{HostCall::CreateFile, 0, refuse(HostAnswer::TooManyOpenFiles)}},
       PathFileAccessError},
      {"create: path not found", {{HostCall::CreateFile, 0, refuse(HostAnswer::PathNotFound)}}, PathFileAccessError},
      // The device information of the new file: only a device failure is an error, and the file is released.
      {"device information after create refused", {{HostCall::DeviceInformation, 1, refuse(HostAnswer::Refused)}}, 0},
      {"write-protected disk at the device information after create",
       {{HostCall::DeviceInformation, 1, InjectedAnswer{writeProtected, 0}}},
       PermissionDenied},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    force(host, c.rules);
    EXPECT_EQ(runWith(host, [&] { openChannel(Text("NEW.DAT"), 1); }), c.error) << c.what;
    EXPECT_EQ(host.openHandleCount(), 0) << c.what;
  }
}

TEST(ChannelsTest, CreationDeniedOnDos2MeansADirectoryFull) {
  MemoryHost host;
  host.version = SystemVersion{2, 10};
  force(host, {{HostCall::CreateFile, 0, refuse(HostAnswer::AccessDenied)}});
  EXPECT_EQ(runWith(host, [&] { openChannel(Text("NEW.DAT"), 1); }), TooManyFiles);
}

TEST(ChannelsTest, NoMemoryForTheRecordReleasesTheFile) {
  MemoryHost host;
  host.addFile(Games + "A.DAT", {1});
  RunTimeError error = runWith(host, [&] {
    nothrowAllocationsFail = true;
    openChannel(Text("A.DAT"), 1);
  });
  nothrowAllocationsFail = false;
  EXPECT_EQ(error, OutOfMemory);
  EXPECT_EQ(host.openHandleCount(), 0);
}

TEST(ChannelsTest, AnExistingFileGainsWriteAccessOnlyAtItsFirstWrite) {
  MemoryHost host;
  host.addFile(Games + "A.DAT", {1, 2, 3});
  host.addFile(Games + "B.DAT", {4});
  host.addFile(Games + "E.DAT");
  uint8_t byte = 9;
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("A.DAT"), 1);
              readBlock(1, &byte, 1);
              channelLength(1);
              seekChannel(1, 2);
              closeChannel(1);
              openChannel(Text("B.DAT"), 2);
              writeBlock(2, &byte, 1);
              writeBlock(2, &byte, 1);
              readBlock(2, &byte, 1);
              closeChannel(2);
              openChannel(Text("E.DAT"), 2);
              extendChannel(2, 5);
            }),
            0);
  EXPECT_EQ(host.file(Games + "A.DAT")->writeOpenings, 0);
  // Once, and the writes after it go through the handle it gave.
  EXPECT_EQ(host.file(Games + "B.DAT")->writeOpenings, 1);
  EXPECT_EQ(host.file(Games + "B.DAT")->data, (Bytes{1, 1}));
  EXPECT_EQ(host.file(Games + "E.DAT")->writeOpenings, 1);
  EXPECT_EQ(host.file(Games + "E.DAT")->data, Bytes(5, 0));

  // A file that may be written but not read: it opens, takes writes, refuses reads.
  MemoryHost writeOnly;
  writeOnly.addFile(Games + "W.DAT", {1, 2, 3}).unreadable = true;
  byte = 9;
  EXPECT_EQ(runWith(writeOnly, [&] {
              openChannel(Text("W.DAT"), 1);
              writeBlock(1, &byte, 1);
              readBlock(1, &byte, 1);
            }),
            PathFileAccessError);
  EXPECT_EQ(writeOnly.file(Games + "W.DAT")->data, (Bytes{9, 2, 3}));

  // A read-only file opens: reading works, writing and deleting are refused.
  MemoryHost readOnly;
  readOnly.addFile(Games + "R.DAT", {7, 8}).readOnly = true;
  uint8_t got[2] = {};
  EXPECT_EQ(runWith(readOnly, [&] {
              openChannel(Text("r.dat"), 1);
              readBlock(1, got, 2);
              writeBlock(1, got, 1);
            }),
            PathFileAccessError);
  EXPECT_EQ(got[1], 8);
  EXPECT_EQ(runWith(readOnly, [&] { deleteFile(Text("R.DAT")); }), PathFileAccessError);
  EXPECT_EQ(readOnly.file(Games + "R.DAT")->data, (Bytes{7, 8}));
  EXPECT_EQ(readOnly.file(Games + "R.DAT")->writeOpenings, 0);
}

// A refused gain is the error of a write through a channel that cannot write,
// at the write; an extension was refused as access denied on any disk.
TEST(ChannelsTest, ARefusedWriteAccessIsTheErrorOfTheWrite) {
  HostResult writeProtected{HostAnswer::DeviceFailure, {DeviceFailureKind::WriteProtected, true, false}};
  const struct {
    const char* what;
    HostResult answer;
    bool extension;
    RunTimeError error;
  } cases[] = {
      {"write, access denied", result(HostAnswer::AccessDenied), false, PathFileAccessError},
      {"write, sharing violation", result(HostAnswer::SharingViolation), false, PermissionDenied},
      {"write, write-protected disk", writeProtected, false, PermissionDenied},
      {"extension, access denied", result(HostAnswer::AccessDenied), true, PathFileAccessError},
      {"extension, write-protected disk", writeProtected, true, PathFileAccessError},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    host.addFile(Games + "A.DAT", {1});
    force(host, {{HostCall::GainWriteAccess, 0, InjectedAnswer{c.answer, 0}}});
    uint8_t byte = 0;
    EXPECT_EQ(runWith(host, [&] {
                openChannel(Text("A.DAT"), 2);
                if (c.extension) {
                  extendChannel(2, 3);
                } else {
                  writeBlock(2, &byte, 1);
                }
              }),
              c.error)
        << c.what;
    EXPECT_EQ(host.file(Games + "A.DAT")->data, (Bytes{1})) << c.what;
    EXPECT_EQ(host.openHandleCount(), 0) << c.what;
  }
}

// The file a channel held is deleted by its name only while the name still
// finds it; a file put in its place stays, and the run ends as when the file
// is gone.
TEST(ChannelsTest, ADeletionAfterACloseDeletesOnlyTheFileTheChannelHeld) {
  MemoryHost host;
  host.addFile(Games + "A.TXT", {1});
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("A.TXT"), 2);
              host.addFile(Games + "A.TXT", {2});  // another file takes the name
              closeChannel(2);
              deleteFile(Text("A.TXT"));
            }),
            FileNotFound);
  ASSERT_TRUE(host.hasFile(Games + "A.TXT"));
  EXPECT_EQ(host.file(Games + "A.TXT")->data, (Bytes{2}));

  MemoryHost same;
  same.addFile(Games + "A.TXT", {1});
  same.addFile(Games + "B.TXT", {1});
  EXPECT_EQ(runWith(same, [&] {
              openChannel(Text("A.TXT"), 2);
              closeChannel(2);
              openChannel(Text("B.TXT"), 2);  // held at another name: A is judged by its name alone
              closeChannel(2);
              deleteFile(Text("A.TXT"));
              deleteFile(Text("B.TXT"));
            }),
            0);
  EXPECT_TRUE(same.fileNames().empty());

  // The host deletes nothing when its name finds another file than the one given.
  MemoryHost direct;
  uint64_t node = direct.addFile(Games + "A.TXT", {1}).node;
  EXPECT_EQ(direct.deleteFile(Games + "A.TXT", FileIdentity{0, node + 1}).answer, HostAnswer::FileNotFound);
  EXPECT_TRUE(direct.hasFile(Games + "A.TXT"));
}

TEST(ChannelsTest, OneFileOpensOnTwoChannelsWithTheirOwnPositions) {
  MemoryHost host;
  host.addFile(Games + "A.DAT", {10, 20, 30, 40});
  uint8_t first = 0;
  uint8_t second = 0;
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("A.DAT"), 1);
              openChannel(Text("a.dat"), 2);
              seekChannel(1, 2);
              readBlock(2, &second, 1);
              readBlock(1, &first, 1);
              readBlock(2, &second, 1);
            }),
            0);
  EXPECT_EQ(first, 30);
  EXPECT_EQ(second, 20);
}

TEST(ChannelsTest, ReadsFillWithZerosPastTheEnd) {
  MemoryHost host;
  host.addFile(Games + "A.DAT", {1, 2, 3, 4, 5});
  Bytes block(22, 0xEE);
  Text tail("abcd");
  Text empty;
  int32_t afterFirst = -1;
  int32_t afterSecond = -1;
  int32_t afterEmpty = -1;
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("A.DAT"), 1);
              readBlock(1, block.data(), 22);
              afterFirst = channelPosition(1);
              seekChannel(1, 4);
              readBlock(1, tail);
              afterSecond = channelPosition(1);
              readBlock(1, empty);
              writeBlock(1, empty);
              afterEmpty = channelPosition(1);
            }),
            0);
  Bytes expected(22, 0);
  for (uint8_t i = 0; i < 5; ++i) expected[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(block, expected);
  EXPECT_EQ(afterFirst, 5);
  EXPECT_EQ(tail.bytes(), std::string("\x05\0\0\0", 4));
  EXPECT_EQ(afterSecond, 5);
  EXPECT_EQ(afterEmpty, 5);
  EXPECT_EQ(host.file(Games + "A.DAT")->data.size(), 5u);
}

// Reads of a file come from a read-ahead, which must give exactly the bytes
// and positions that reading each block from the file would.
TEST(ChannelsTest, ReadsOfAFileAreServedFromFewReads) {
  Bytes data(140000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  struct Step {
    int64_t seekTo;  // -1: read on from where the last read ended
    int32_t count;
  };
  // Headers and short entries back to back, steps across the read-ahead's
  // end, a read too long for it, seeks back into it and past the file's end,
  // reads across the end.
  const Step steps[] = {{-1, 22},    {-1, 300},    {-1, 10000}, {-1, 22},     {-1, 5000}, {100, 22},
                        {-1, 9000},  {40, 1},      {-1, 65535}, {-1, 10000},  {-1, 70000}, {139990, 22},
                        {-1, 22},    {200000, 5}};
  MemoryHost host;
  host.addFile(Games + "A.DAT", data);
  std::vector<HostCall> calls;
  force(host, {}, &calls);
  std::vector<Bytes> got;
  std::vector<int32_t> positions;
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("A.DAT"), 1);
              for (const Step& step : steps) {
                if (step.seekTo >= 0) seekChannel(1, step.seekTo);
                Bytes block(static_cast<size_t>(step.count), 0xEE);
                readBlock(1, block.data(), step.count);
                got.push_back(block);
                positions.push_back(channelPosition(1));
              }
            }),
            0);
  int64_t at = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    if (steps[i].seekTo >= 0) at = steps[i].seekTo;
    Bytes expected(static_cast<size_t>(steps[i].count), 0);
    for (size_t k = 0; k < expected.size() && at + static_cast<int64_t>(k) < static_cast<int64_t>(data.size()); ++k) {
      expected[k] = data[static_cast<size_t>(at) + k];
    }
    at = std::min<int64_t>(at + steps[i].count, std::max<int64_t>(at, static_cast<int64_t>(data.size())));
    EXPECT_EQ(got[i], expected) << "step " << i;
    EXPECT_EQ(positions[i], at) << "step " << i;
  }
  EXPECT_LT(std::count(calls.begin(), calls.end(), HostCall::ReadFile), static_cast<long>(std::size(steps)));

  // The copy loop's steps of 10000 bytes take a read per 64 KiB of the file.
  MemoryHost copied;
  copied.addFile(Games + "A.DAT", data);
  std::vector<HostCall> copiedCalls;
  force(copied, {}, &copiedCalls);
  Bytes step(10000);
  EXPECT_EQ(runWith(copied, [&] {
              openChannel(Text("A.DAT"), 1);
              for (int i = 0; i < 13; ++i) readBlock(1, step.data(), 10000);
            }),
            0);
  EXPECT_EQ(std::count(copiedCalls.begin(), copiedCalls.end(), HostCall::ReadFile), 2);
  EXPECT_EQ(step, Bytes(data.begin() + 120000, data.begin() + 130000));

  // Many headers' worth of small reads take one read of the file.
  MemoryHost small;
  small.addFile(Games + "A.DAT", data);
  std::vector<HostCall> smallCalls;
  force(small, {}, &smallCalls);
  EXPECT_EQ(runWith(small, [&] {
              openChannel(Text("A.DAT"), 1);
              uint8_t header[22];
              for (int i = 0; i < 100; ++i) readBlock(1, header, 22);
            }),
            0);
  EXPECT_EQ(std::count(smallCalls.begin(), smallCalls.end(), HostCall::ReadFile), 1);

  // A device is read exactly as asked: bytes it gives are never taken early.
  MemoryHost device;
  device.addFile(Games + "AUX", {1, 2, 3, 4}).characterDevice = true;
  std::vector<HostCall> deviceCalls;
  force(device, {}, &deviceCalls);
  uint8_t byte = 0;
  EXPECT_EQ(runWith(device, [&] {
              openChannel(Text("AUX"), 1);
              for (int i = 0; i < 3; ++i) readBlock(1, &byte, 1);
            }),
            0);
  EXPECT_EQ(byte, 3);
  EXPECT_EQ(std::count(deviceCalls.begin(), deviceCalls.end(), HostCall::ReadFile), 3);
}

// A wait for the user drops what was read ahead, so that a change made
// meanwhile is read; the next fills start small and double, so that a run
// that asks at every entry reads little it throws away.
TEST(ChannelsTest, AfterAWaitReadsSeeTheFileAndTheReadAheadGrowsAgain) {
  struct CountingHost : MemoryHost {
    std::vector<uint32_t> readSizes;
    HostResult readFile(HostHandle handle, uint8_t* destination, uint32_t count, uint32_t& moved) override {
      readSizes.push_back(count);
      return MemoryHost::readFile(handle, destination, count, moved);
    }
  };
  CountingHost host;
  MemoryFile& file = host.addFile(Games + "A.DAT", Bytes(100000, 1));
  uint8_t byte = 0;
  std::vector<uint8_t> seen;
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("A.DAT"), 1);
              readBlock(1, &byte, 1);
              file.data[1] = 2;  // changed while the run waits
              forgetReadAhead();
              for (int i = 0; i < 20000; ++i) {
                readBlock(1, &byte, 1);
                if (i == 0) seen.push_back(byte);
              }
            }),
            0);
  EXPECT_EQ(seen, std::vector<uint8_t>{2});
  EXPECT_EQ(host.readSizes, (std::vector<uint32_t>{65536, 4096, 8192, 16384}));
}

// What a write changes is read back, through its own channel and through any
// other channel on the file; only a file made after a channel opened cannot be
// that channel's file, and writing it keeps that channel's read-ahead.
TEST(ChannelsTest, ReadsSeeEveryWriteToTheirFile) {
  MemoryHost host;
  host.addFile(Games + "A.DAT", {1, 2, 3, 4, 5, 6});
  std::vector<HostCall> calls;
  force(host, {}, &calls);
  uint8_t first[2] = {};
  uint8_t viaOther[2] = {};
  uint8_t viaOwn[2] = {};
  long readsBeforeNewFile = 0;
  long readsAfterNewFile = 0;
  const uint8_t written[] = {90, 91};
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("A.DAT"), 1);
              readBlock(1, first, 2);
              openChannel(Text("A.DAT"), 2);
              seekChannel(2, 2);
              writeBlock(2, written, 2);
              readBlock(1, viaOther, 2);
              seekChannel(1, 4);
              writeBlock(1, written, 1);
              seekChannel(1, 4);
              readBlock(1, viaOwn, 2);
              closeChannel(2);
              seekChannel(1, 0);
              readBlock(1, first, 1);
              readsBeforeNewFile = std::count(calls.begin(), calls.end(), HostCall::ReadFile);
              openChannel(Text("NEW.DAT"), 2);
              writeBlock(2, written, 2);
              readBlock(1, first + 1, 1);
              readsAfterNewFile = std::count(calls.begin(), calls.end(), HostCall::ReadFile);
            }),
            0);
  EXPECT_EQ(viaOther[0], 90);
  EXPECT_EQ(viaOther[1], 91);
  EXPECT_EQ(viaOwn[0], 90);
  EXPECT_EQ(viaOwn[1], 6);
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(first[1], 2);
  EXPECT_EQ(readsAfterNewFile, readsBeforeNewFile);
}

// A refused read ahead is no error when the bytes asked for can be read: a lock
// or a bad spot past them must not end a run that never needs those bytes.
TEST(ChannelsTest, ARefusedReadAheadFallsBackToTheBytesAsked) {
  MemoryHost host;
  host.addFile(Games + "A.DAT", {1, 2, 3, 4, 5, 6});
  force(host, {{HostCall::ReadFile, 1, refuse(HostAnswer::LockViolation)}});
  uint8_t bytes[3] = {};
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("A.DAT"), 1);
              readBlock(1, bytes, 3);
              readBlock(1, bytes + 2, 1);
            }),
            0);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(bytes[2], 4);
}

TEST(ChannelsTest, SeekingAndLengthFollowTheirRules) {
  MemoryHost host;
  host.addFile(Games + "A.DAT", {1, 2, 3});
  int32_t position = -1;
  int32_t length = -1;
  uint8_t byte = 0xEE;
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("A.DAT"), 1);
              seekChannel(1, 100);
              length = channelLength(1);
              position = channelPosition(1);
              readBlock(1, &byte, 1);
            }),
            0);
  EXPECT_EQ(position, 100);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(byte, 0);

  for (int64_t offset : {int64_t{-1}, int64_t{2147483647}}) {
    MemoryHost bad;
    EXPECT_EQ(runWith(bad, [&] {
                openChannel(Text("A.DAT"), 1);
                seekChannel(1, offset);
              }),
              BadRecordNumber)
        << offset;
  }
}

TEST(ChannelsTest, HostRefusalsOfPositioningAndTransfersGiveTheirErrors) {
  struct Case {
    const char* what;
    Forced rule;
    RunTimeError error;
  };
  const Case cases[] = {
      {"length refused", {HostCall::FileLength, 1, refuse(HostAnswer::Refused)}, BadRecordNumber},
      // The extension leaves the handle behind the position, so the write after it seeks.
      {"seek refused in a transfer", {HostCall::SeekFile, 1, refuse(HostAnswer::Refused)}, BadRecordNumber},
      {"read refused", {HostCall::ReadFile, 0, refuse(HostAnswer::AccessDenied)}, PathFileAccessError},
      {"read: lock violation", {HostCall::ReadFile, 0, refuse(HostAnswer::LockViolation)}, PermissionDenied},
      {"write: sharing violation", {HostCall::WriteFile, 1, refuse(HostAnswer::SharingViolation)}, PermissionDenied},
      {"close refused", {HostCall::CloseFile, 1, refuse(HostAnswer::Refused)}, PathFileAccessError},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    host.addFile(Games + "A.DAT", {1, 2, 3});
    force(host, {c.rule});
    uint8_t byte = 0;
    EXPECT_EQ(runWith(host, [&] {
                openChannel(Text("A.DAT"), 1);
                readBlock(1, &byte, 1);
                channelLength(1);
                extendChannel(1, 1);
                writeBlock(1, &byte, 1);
                closeChannel(1);
              }),
              c.error)
        << c.what;
    EXPECT_EQ(openChannelCount(), 0) << c.what;
    EXPECT_EQ(host.openHandleCount(), 0) << c.what;
  }
}

TEST(ChannelsTest, AShortWriteClosesTheChannelAndKeepsItsBytes) {
  MemoryHost host;
  force(host, {{HostCall::WriteFile, 2, InjectedAnswer{result(HostAnswer::Done), 3}}});
  const uint8_t data[] = {1, 2, 3, 4, 5, 6};
  // The channel's close comes from writeBlock itself, before the error is raised.
  std::vector<RunTimeError> errorAtClose;
  auto shortWrite = host.injector;
  host.injector = [&](HostCall call, int number) {
    if (call == HostCall::CloseFile) errorAtClose.push_back(errorCode());
    return shortWrite(call, number);
  };
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("OUT.DAT"), 2);
              writeBlock(2, data, 2);
              writeBlock(2, data + 2, 4);
            }),
            DiskFull);
  EXPECT_EQ(host.file(Games + "OUT.DAT")->data, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(errorAtClose, (std::vector<RunTimeError>{0}));  // from the short write
}

TEST(ChannelsTest, CharacterDevicesCountBytesAndNeverPosition) {
  MemoryHost host;
  host.addFile(Games + "NUL", {}).characterDevice = true;
  std::vector<HostCall> calls;
  force(host, {}, &calls);
  const uint8_t data[] = {1, 2, 3, 4, 5};
  int32_t length = -1;
  int32_t position = -1;
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("nul"), 1);
              seekChannel(1, -5);
              writeBlock(1, data, 5);
              writeBlock(1, data, 2);
              length = channelLength(1);
              position = channelPosition(1);
              closeChannel(1);
            }),
            0);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(position, 7);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), HostCall::SetRawMode), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), HostCall::SeekFile), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), HostCall::FileLength), 0);

  struct Case {
    const char* what;
    Forced rule;
  };
  const Case failures[] = {
      {"raw mode refused", {HostCall::SetRawMode, 1, refuse(HostAnswer::Refused)}},
      {"short write", {HostCall::WriteFile, 1, InjectedAnswer{result(HostAnswer::Done), 4}}},
      {"write refused", {HostCall::WriteFile, 1, refuse(HostAnswer::AccessDenied)}},
      {"read refused", {HostCall::ReadFile, 1, refuse(HostAnswer::SharingViolation)}},
      {"close refused", {HostCall::CloseFile, 1, refuse(HostAnswer::AccessDenied)}},
  };
  for (const Case& c : failures) {
    MemoryHost device;
    device.addFile(Games + "NUL", {}).characterDevice = true;
    force(device, {c.rule});
    uint8_t byte = 0;
    EXPECT_EQ(runWith(device, [&] {
                openChannel(Text("NUL"), 1);
                writeBlock(1, data, 5);
                readBlock(1, &byte, 1);
                closeChannel(1);
              }),
              DeviceIoError)
        << c.what;
  }
}

TEST(ChannelsTest, ClosingTwiceOrAFreeNumberDoesNothing) {
  MemoryHost host;
  EXPECT_EQ(runWith(host, [&] {
              openChannel(Text("A.DAT"), 7);
              closeChannel(7);
              closeChannel(7);
              closeChannel(0);
              closeChannel(300);
              openChannel(Text("A.DAT"), 7);
            }),
            0);
  EXPECT_EQ(host.openHandleCount(), 0);
  MemoryHost closed;
  EXPECT_EQ(runWith(closed, [&] { channelPosition(7); }), BadFileNameOrNumber);
}

TEST(ChannelsTest, DeletesEveryOrdinaryMatchInDirectoryOrder) {
  MemoryHost host;
  host.addFile(Games + "B.TXT");
  host.addFile(Games + "A.TXT");
  host.addFile(Games + "H.TXT").hidden = true;
  host.addFile(Games + "C.DAT");
  host.addFile(Games + "LONGNAME.TX");
  host.addDirectory(Games + "D.TXT");
  std::vector<std::string> deleted;
  host.injector = [&](HostCall call, int) -> std::optional<InjectedAnswer> {
    if (call == HostCall::DeleteFile) deleted.push_back("");
    return std::nullopt;
  };
  EXPECT_EQ(runWith(host, [&] { deleteFile(Text("*.TXT")); }), 0);
  EXPECT_EQ(deleted.size(), 2u);
  EXPECT_FALSE(host.hasFile(Games + "A.TXT"));
  EXPECT_FALSE(host.hasFile(Games + "B.TXT"));
  EXPECT_TRUE(host.hasFile(Games + "H.TXT"));
  EXPECT_TRUE(host.hasFile(Games + "C.DAT"));
  EXPECT_TRUE(host.hasFile(Games + "LONGNAME.TX"));
  EXPECT_EQ(runWith(host, [&] { deleteFile(Text("?.DAT")); }), 0);
  EXPECT_FALSE(host.hasFile(Games + "C.DAT"));
}

TEST(ChannelsTest, DeletionFailuresGiveTheirErrors) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<Forced> rules;
    RunTimeError error;
  };
  const Case cases[] = {
      {"no match", "NONE.TXT", {}, FileNotFound},
      {"empty name", "", {}, FileNotFound},
      {"hidden file", "H.TXT", {}, FileNotFound},
      {"directory", "D.TXT", {}, FileNotFound},
      {"open on a channel", "OPEN.TXT", {}, FileAlreadyOpen},
      {"read-only", "R.TXT", {}, PathFileAccessError},
      {"search refused", "A.TXT", {{HostCall::FindFiles, 0, refuse(HostAnswer::Refused)}}, FileNotFound},
      {"delete refused", "A.TXT", {{HostCall::DeleteFile, 0, refuse(HostAnswer::SharingViolation)}}, FileNotFound},
      {"the file found cannot be told", "A.TXT", {{HostCall::IdentifyName, 0, refuse(HostAnswer::Refused)}},
       FileNotFound},
      {"drive without current directory", "Q:A.TXT", {}, DeviceUnavailable},
      {"bad name", "A+.TXT", {}, BadFileName},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    for (const char* name : {"A.TXT", "OPEN.TXT"}) host.addFile(Games + name, {1});
    host.addFile(Games + "H.TXT", {1}).hidden = true;
    host.addFile(Games + "R.TXT", {1}).readOnly = true;
    host.addDirectory(Games + "D.TXT");
    force(host, c.rules);
    size_t before = host.fileNames().size();
    EXPECT_EQ(runWith(host, [&] {
                openChannel(Text("open.txt"), 1);
                deleteFile(Text(c.name));
              }),
              c.error)
        << c.what;
    EXPECT_EQ(host.fileNames().size(), before) << c.what;
  }
}

TEST(ChannelsTest, FilesDeletedBeforeAFailureStayDeleted) {
  MemoryHost host;
  host.addFile(Games + "A.TXT");
  host.addFile(Games + "R.TXT").readOnly = true;
  host.addFile(Games + "Z.TXT");
  EXPECT_EQ(runWith(host, [&] { deleteFile(Text("*.TXT")); }), PathFileAccessError);
  EXPECT_FALSE(host.hasFile(Games + "A.TXT"));
  EXPECT_TRUE(host.hasFile(Games + "R.TXT"));
  EXPECT_TRUE(host.hasFile(Games + "Z.TXT"));
}

}  // namespace
