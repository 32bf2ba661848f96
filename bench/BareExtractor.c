/* The floor of an extraction, for the benchmark to time kelmbrix against: only
 * what every extraction of an archive must do. Per entry it reads the 22-byte
 * header, creates the output file exclusively, copies the data in steps of
 * 10000 bytes and a final shorter step, writes the " written." line to
 * standard output in one write and closes the file. No name rules, no
 * overwrite question, no checks beyond what keeps it from going wrong.
 *   kelmbrix_bare_extractor ARCHIVE */
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

enum { HeaderSize = 22, ChunkSize = 10000 };

static int readFully(int fd, unsigned char* bytes, size_t count) {
  while (count > 0) {
    ssize_t got = read(fd, bytes, count);
    if (got <= 0) return 0;
    bytes += got;
    count -= (size_t)got;
  }
  return 1;
}

static int writeFully(int fd, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = write(fd, bytes, count);
    if (put <= 0) return 0;
    bytes += put;
    count -= (size_t)put;
  }
  return 1;
}

int main(int argc, char** argv) {
  static unsigned char buffer[ChunkSize];
  unsigned char header[HeaderSize];
  if (argc != 2) return 2;
  int archive = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (archive < 0) return 1;
  while (readFully(archive, header, HeaderSize)) {
    if (memcmp(header + 1, "-ID-", 4) != 0) return 1;
    size_t nameLength = header[5] < 12 ? header[5] : 12;
    char name[13];
    memcpy(name, header + 6, nameLength);
    name[nameLength] = '\0';
    uint32_t size = (uint32_t)header[18] | (uint32_t)header[19] << 8 | (uint32_t)header[20] << 16 |
                    (uint32_t)header[21] << 24;
    int output = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (output < 0) return 1;
    for (uint32_t remaining = size; remaining > 0;) {
      size_t step = remaining < ChunkSize ? remaining : ChunkSize;
      if (!readFully(archive, buffer, step) || !writeFully(output, buffer, step)) return 1;
      remaining -= (uint32_t)step;
    }
    char line[32];
    memcpy(line, name, nameLength);
    memcpy(line + nameLength, " written.\r\n", 11);
    if (!writeFully(1, (const unsigned char*)line, nameLength + 11)) return 1;
    if (close(output) != 0) return 1;
  }
  close(archive);
  return 0;
}
