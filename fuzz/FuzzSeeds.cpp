// kelmbrix_fuzz_seeds DIRECTORY      writes the seed corpus into DIRECTORY
// kelmbrix_fuzz_seeds --describe FILE...   prints what fuzzer inputs stand for
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/ArchiveWriter.h"
#include "support/FuzzCase.h"

namespace {

FuzzCase archiveCase(const Bytes& archive, const std::string& answers = "") {
  FuzzCase fuzzCase;
  fuzzCase.archive = archive;
  fuzzCase.answers = bytesOf(answers);
  return fuzzCase;
}

FuzzCase withFile(FuzzCase fuzzCase, const std::string& name, const Bytes& data = bytesOf("old"),
                  void (*adjust)(FuzzFile&) = nullptr) {
  FuzzFile file{name, data};
  if (adjust) adjust(file);
  fuzzCase.files.push_back(file);
  return fuzzCase;
}

Bytes header(const std::string& name, int32_t size, const std::string& signature = "-ID-", uint8_t signatureLength = 4,
             int nameLength = -1, uint8_t filler = 0) {
  return entryHeader(HeaderFields{name, nameLength, size, signature, signatureLength, filler});
}

std::vector<std::pair<std::string, FuzzCase>> seeds() {
  Bytes a = entry("A.TXT", patternData(300, 1));
  std::vector<std::pair<std::string, FuzzCase>> out;
  out.emplace_back("worked-example", archiveCase(a));
  FuzzCase usage = archiveCase(a);
  usage.tail = "   ";
  out.emplace_back("usage", usage);
  FuzzCase missing = archiveCase(a);
  missing.tail = " nothere.-0";
  out.emplace_back("missing-archive", missing);
  out.emplace_back("empty-archive", archiveCase({}));
  out.emplace_back("signature-length-0", archiveCase(concat({header("A.TXT", 3, "-ID-", 0), bytesOf("abc")})));
  out.emplace_back("signature-length-255", archiveCase(concat({header("A.TXT", 3, "-ID-", 255), bytesOf("abc")})));
  out.emplace_back("signature-lower-case", archiveCase(concat({header("A.TXT", 3, "-id-"), bytesOf("abc")})));
  out.emplace_back("name-length-0", archiveCase(concat({header("A.TXT", 3, "-ID-", 4, 0), bytesOf("abc")})));
  out.emplace_back("name-length-12-zero-filler", archiveCase(concat({header("A.TXT", 3, "-ID-", 4, 12), bytesOf("abc")})));
  out.emplace_back("name-length-200", archiveCase(concat({header("ABCDEFGH.TXT", 3, "-ID-", 4, 200), bytesOf("abc")})));
  out.emplace_back("data-size-0", archiveCase(concat({header("EMPTY", 0), a})));
  out.emplace_back("data-size-negative-copied", archiveCase(concat({header("NEG", -5), a})));
  out.emplace_back("data-size-negative-declined",
                   withFile(archiveCase(concat({a, header("A.TXT", -344)}), "nnn"), "A.TXT"));
  out.emplace_back("data-size-negative-below-zero", withFile(archiveCase(header("A.TXT", -100), "n"), "A.TXT"));
  out.emplace_back("header-cut-3", archiveCase(concat({a, bytesOf("\x04-I")})));
  Bytes cutHeader = header("B.TXT", 9);
  cutHeader.resize(10);
  out.emplace_back("header-cut-10", archiveCase(concat({a, cutHeader})));
  out.emplace_back("data-cut-short", archiveCase(concat({header("CUT.BIN", 500), patternData(120, 2)})));
  out.emplace_back("directory-parts", archiveCase(concat({entry("C:\\X\\A.TXT", bytesOf("1")), entry("D/B.TXT", bytesOf("2")),
                                                           entry("E:F.TXT", bytesOf("3"))})));
  out.emplace_back("same-name-twice-accepted", archiveCase(concat({a, entry("A.TXT", patternData(20, 3))}), "y"));
  out.emplace_back("same-name-twice-declined", archiveCase(concat({a, entry("A.TXT", patternData(20, 3))}), "N"));
  FuzzCase keys = withFile(archiveCase(concat({a, a, a, a})), "A.TXT");
  keys.inputRedirected = false;
  keys.answers = {'n', 0x31, 0, 0x48, 0, 0x3B, '\r', 0x1C, 0, 0, 0xFD, 0, 27, 1};
  out.emplace_back("keyboard-answers", keys);
  out.emplace_back("names-the-archive-accepted", archiveCase(concat({a, entry("ZARVO.-0", bytesOf("x"))}), "y"));
  out.emplace_back("names-the-archive-declined", archiveCase(concat({entry("ZARVO.-0", bytesOf("x")), a}), "n"));
  out.emplace_back("read-only-accepted",
                   withFile(archiveCase(a, "y"), "A.TXT", bytesOf("old"), [](FuzzFile& f) { f.readOnly = true; }));
  out.emplace_back("hidden-accepted",
                   withFile(archiveCase(a, "y"), "A.TXT", bytesOf("old"), [](FuzzFile& f) { f.hidden = true; }));
  out.emplace_back("directory-named",
                   withFile(archiveCase(a), "A.TXT", {}, [](FuzzFile& f) { f.directory = true; }));
  out.emplace_back("device-named",
                   withFile(archiveCase(a), "A.TXT", {}, [](FuzzFile& f) { f.characterDevice = true; }));
  out.emplace_back("empty-file-not-asked", withFile(archiveCase(a), "A.TXT", {}));
  out.emplace_back("chunk-sizes", archiveCase(concat({entry("S9999", patternData(9999, 4)), entry("S10000", patternData(10000, 5)),
                                                       entry("S20001", patternData(20001, 6))})));
  FuzzCase full = archiveCase(entry("BIG", patternData(5000, 7)));
  full.smallDisk = true;
  out.emplace_back("disk-full", full);
  out.emplace_back("wrong-signature-after-good", archiveCase(concat({a, header("B.TXT", 1, "XXXX"), bytesOf("b")})));
  out.emplace_back("declined-skip-past-end", withFile(archiveCase(header("A.TXT", 1000), "n"), "A.TXT"));
  out.emplace_back("input-runs-out", withFile(archiveCase(a), "A.TXT"));
  FuzzCase readOnlyArchive = archiveCase(a);
  readOnlyArchive.archiveReadOnly = true;
  out.emplace_back("archive-read-only", readOnlyArchive);
  FuzzCase blankInTail = archiveCase(a);
  blankInTail.tail = "zarvo.-0 ds";  // resolves to "ZARVO.-0 ", a name of its own
  out.emplace_back("tail-with-blank", blankInTail);
  FuzzCase longName = withFile(archiveCase(a), "IIIIIIIIIIIIIIII", bytesOf("kept"));
  longName.tail = "IIIIIIII";
  out.emplace_back("missing-archive-beside-long-name", longName);
  FuzzCase slash = archiveCase(a);
  slash.tail = "C:\\GAMES/ZARVO.-0";
  out.emplace_back("tail-with-slash", slash);
  FuzzCase separatorLast = archiveCase(a);
  separatorLast.tail = "ZARVO.-0\\";
  out.emplace_back("tail-ends-in-separator", separatorLast);
  FuzzCase patternBeforeDot = withFile(archiveCase(a), "KEEP.ME", bytesOf("kept"));
  patternBeforeDot.tail = "*.*/.";
  out.emplace_back("tail-pattern-before-final-dot", patternBeforeDot);
  out.emplace_back("declined-then-next-fails",
                   withFile(archiveCase(concat({a, header("NEG", -1)}), "n"), "A.TXT"));
  return out;
}

int writeSeeds(const std::string& directory) {
  for (const auto& [name, fuzzCase] : seeds()) {
    std::vector<uint8_t> bytes = encodeFuzzCase(fuzzCase);
    std::ofstream file(directory + "/" + name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
      std::fprintf(stderr, "cannot write %s/%s\n", directory.c_str(), name.c_str());
      return 1;
    }
  }
  return 0;
}

int describe(int count, char** names) {
  for (int i = 0; i < count; ++i) {
    std::ifstream file(names[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::printf("== %s\n%s", names[i], describeFuzzCase(decodeFuzzCase(bytes.data(), bytes.size())).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--describe") == 0) return describe(argc - 2, argv + 2);
  if (argc == 2) return writeSeeds(argv[1]);
  std::fprintf(stderr, "usage: kelmbrix_fuzz_seeds DIRECTORY | --describe FILE...\n");
  return 2;
}
