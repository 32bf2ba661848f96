#include "support/DamagedArchives.h"

namespace {

Bytes header(const std::string& name, int32_t size, int nameLength = -1) {
  return entryHeader(HeaderFields{name, nameLength, size});
}

Bytes firstBytes(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(count)); }

}  // namespace

std::vector<DamagedArchive> damagedArchives() {
  Bytes good = entry("GOOD.TXT", bytesOf("good"));
  HeaderFields padded{"NAME", 12, 3};
  padded.filler = ' ';
  HeaderFields lowerSignature{"X.TXT", -1, 1, "-id-"};
  return {
      {"a clean archive", concat({good, entry("B.BIN", patternData(20001, 2)), entry("EMPTY", {})})},
      {"cut short in a header before the name", concat({good, firstBytes(header("LATE.TXT", 5), 10)})},
      {"cut short in a header's size", concat({good, firstBytes(header("LATE.TXT", 5), 19)})},
      {"cut short in a header where the missing size reads as 0", concat({good, firstBytes(header("LATE.TXT", 5), 17)})},
      {"cut short before the signature ends", concat({good, firstBytes(header("LATE.TXT", 5), 4)})},
      {"cut short in data", concat({good, header("CUT.BIN", 30000), patternData(12000, 3)})},
      {"a negative size", concat({good, header("NEG.BIN", -5), bytesOf("after")})},
      {"a negative size at a file written before",
       concat({entry("A.TXT", bytesOf("thirteen byte")), header("A.TXT", -1), bytesOf("after")})},
      {"the archive's own name", concat({good, entry("zarvo.-0", bytesOf("z")), entry("LATER.TXT", bytesOf("x"))})},
      {"the archive's own name with a directory part", concat({good, entry("C:\\GAMES\\ZARVO.-0", bytesOf("z"))})},
      {"the archive's own name shortened from 12 bytes", concat({good, entry("ZARVO   .-0 ", bytesOf("z"))})},
      {"the archive's own name with a negative size", concat({good, header("ZARVO.-0", -1)})},
      {"an empty name", concat({good, header("", 0, 0)})},
      {"a directory part alone", concat({good, entry("SUB\\", bytesOf("x"))})},
      {"a pattern", concat({good, entry("*.TXT", bytesOf("x"))})},
      {"a character DOS refuses", concat({good, entry("A+B.TXT", bytesOf("x"))})},
      {"a zero byte inside the name", concat({good, entry(std::string("AB\0CD", 5), bytesOf("x"))})},
      {"the directory itself", concat({good, entry(".", bytesOf("x"))})},
      {"the directory above", concat({good, entry("..", bytesOf("x"))})},
      {"drive and directory parts",
       concat({entry("C:\\AUTOEXEC", bytesOf("1")), entry("..\\..\\UP.TXT", bytesOf("2")), entry("/ETC/X.CFG", bytesOf("3")),
               entry("D:SUB/Y.DAT", bytesOf("4"))})},
      {"names kelmbrix shortens",
       concat({entry("LONGFILENAME", bytesOf("1")), entry("A.TEXT", bytesOf("2")), entryHeader(padded), bytesOf("333"),
               entry("low.txt", bytesOf("4"))})},
      {"repeated names",
       concat({entry("A.TXT", bytesOf("one")), entry("a.txt", bytesOf("two")), entry("ABCDEFGHIJ", bytesOf("three")),
               entry("ABCDEFGH.IJ", bytesOf("four")), entry("EMPTY", {}), entry("EMPTY", bytesOf("five"))})},
      {"blanks and code page 437 in names", concat({entry("A B.TXT", bytesOf("1")), entry("\x80\x81.TXT", bytesOf("2"))})},
      {"a wrong signature mid-way",
       concat({good, entryHeader(lowerSignature), bytesOf("x"), entry("LATER.TXT", bytesOf("later"))})},
      {"bytes after the last entry", concat({good, bytesOf("junk")})},
  };
}
