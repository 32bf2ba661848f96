#include "kelmpack/ArchiveFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kelmpack/Unicode.h"

namespace fs = std::filesystem;

namespace {

bool seekTo(std::FILE* file, int64_t offset, int origin = SEEK_SET) {
#ifdef _WIN32
  return _fseeki64(file, offset, origin) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
#endif
}

int64_t positionOf(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

}  // namespace

bool openArchiveFile(const std::string& path, ArchiveFile& archive, std::string& why) {
  std::error_code error;
  fs::file_status status = fs::status(pathOf(path), error);
  if (error) {
    why = error.message();
    return false;
  }
  if (!fs::is_regular_file(status)) {
    why = "not a regular file";
    return false;
  }
  archive.path = path;
  archive.file = openFile(path, "rb");
  if (!archive.file) {
    why = std::strerror(errno);
    return false;
  }
  archive.length = seekTo(archive.file, 0, SEEK_END) ? positionOf(archive.file) : -1;
  if (archive.length < 0) {
    why = std::strerror(errno);
    closeArchiveFile(archive);
    return false;
  }
  return true;
}

void closeArchiveFile(ArchiveFile& archive) {
  if (archive.file) std::fclose(archive.file);
  archive.file = nullptr;
}

bool seekArchiveFile(ArchiveFile& archive, int64_t offset) { return seekTo(archive.file, offset); }

bool readArchiveBytes(ArchiveFile& archive, int64_t offset, uint8_t* bytes, size_t count) {
  constexpr size_t AheadSize = 1 << 16;
  auto held = [&archive, offset, count] {
    return offset >= archive.aheadOffset &&
           offset + static_cast<int64_t>(count) <= archive.aheadOffset + static_cast<int64_t>(archive.ahead.size());
  };
  if (!held()) {
    if (count >= AheadSize) return seekTo(archive.file, offset) && std::fread(bytes, 1, count, archive.file) == count;
    archive.ahead.resize(AheadSize);
    size_t got = seekTo(archive.file, offset) ? std::fread(archive.ahead.data(), 1, AheadSize, archive.file) : 0;
    archive.ahead.resize(got);
    archive.aheadOffset = offset;
    if (!held()) return false;
  }
  std::memcpy(bytes, archive.ahead.data() + (offset - archive.aheadOffset), count);
  return true;
}

ArchiveSource sourceOf(ArchiveFile& archive) {
  ArchiveSource source;
  source.length = archive.length;
  source.read = [&archive](int64_t offset, uint8_t* bytes, size_t count) {
    return readArchiveBytes(archive, offset, bytes, count);
  };
  return source;
}
