// One case of the randomized real-file-system test: a scratch directory laid
// out with host entries around the stored names of a random archive (case
// twins, long names of the same DOS form, backups, links, FIFOs, sockets,
// read-only files, files mounted over names), a run of the whole program in
// it with random answers, now and then with the entry asked about swapped for
// another while the question waits, and the check that every reply reached
// only the entry it named and that no file the run did not write was opened
// for writing.
//
// In parts: RandomLayoutCases makes a case from its seed, RandomLayoutFiles
// lays it out, RandomLayoutSnapshot reads and watches it, RandomLayoutRun runs
// the program in it, RandomLayoutCheck holds the run to the rule of
// RandomLayoutRules, and RandomLayoutReport describes it all.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One host entry to lay out, in order: a hard link's file stands before it.
struct PlannedEntry {
  std::string path;     // relative to the case directory
  // f file, d directory, l symbolic link, h hard link, p FIFO, s socket,
  // m file mounted over the name (an empty file there until then)
  char type = 'f';
  std::string content;  // files
  mode_t mode = 0644;
  // a symbolic link's text ("@" for the case directory); the path a hard link
  // shares; the file mounted
  std::string target;
};

// What a second process does to the entry that a question is about while the
// question waits: r renames a newer file over it, l a symbolic link, h a hard
// link of another file; x removes it; d, p and s replace it by a directory, a
// FIFO or a socket. The entry itself is kept at SwapKeptPath.
struct PlannedSwap {
  int question = -1;    // the question (0 the first) to swap at; -1 none
  char kind = 'r';
  std::string content;  // the newer file's bytes
  int pick = 0;         // chooses the file a link reaches
};

inline const char* const SwapKeptPath = "outside/.asked";

// Everything a case is made of follows from its seed.
struct LayoutCase {
  uint64_t seed = 0;
  bool posixKinds = true;            // FIFOs and symbolic links, which wine cannot show as such
  std::string archivePath;           // the archive's own file, relative to the case directory
  std::string argument;              // the archive's name as typed
  bool archiveFound = true;          // false when two case twins stand at its name
  bool scratchReadOnly = false;      // the scratch directory is made mode 555 once laid out
  std::string archive;               // the archive's bytes
  std::vector<PlannedEntry> plan;    // the archive and the entries around it
  std::string answers;               // standard input
  int complexity = 0;                // host entries and archive entries: smaller cases replay more easily
  std::vector<std::string> fifoReaders;  // FIFOs held open for reading during the run
  bool otherDisk = false;            // disk/ is a file system of its own (mounted, as mounts over names are)
  PlannedSwap swap;
  std::vector<std::string> notes;    // how the layout and the archive were made, for the report
};

// One entry of the case directory as lstat and a read saw it.
struct EntryState {
  char type = '?';  // f file, d directory, l symbolic link, p FIFO, s socket
  bool mountPoint = false;
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  mode_t mode = 0;
  off_t size = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t born = 0;      // nanoseconds, where the file system keeps it
  bool readable = true;
  std::string content;   // regular files
  std::string linkText;  // symbolic links

  bool operator==(const EntryState&) const = default;
};

// Paths relative to the case directory ("scratch/A.TXT", "outside/o1").
using Snapshot = std::map<std::string, EntryState>;

// A file watched for writes: a path it had when the watch began, and its inode.
struct WatchedFile {
  std::string path;
  ino_t inode = 0;
  std::string kind;  // for the report
};
using Watches = std::map<int, WatchedFile>;

struct LayoutRunOutcome {
  bool timedOut = false;
  int status = -1;  // exit status, or -1 when the process did not exit
  int signal = 0;
  std::string transcript;
  std::string errors;  // standard error, for the report
  std::map<std::string, size_t> fifoBytes;  // bytes that reached a FIFO held open
  // The swap as made: at which question, of which name, and the entries at
  // the name and at SwapKeptPath afterwards.
  bool swapped = false;
  std::string swapNote;  // what was swapped, or why nothing was
  std::string swapName;
  std::optional<EntryState> swapNow;  // none when removed
  EntryState swapKept;
  EntryState swapOutside;  // the directory that the kept entry went to
  bool swapReachesArchive = false;  // a link to the archive took the name
  // Files found opened for writing (inotify's IN_MODIFY or IN_CLOSE_WRITE),
  // with the event's mask.
  std::vector<std::pair<WatchedFile, uint32_t>> writeOpens;
};

struct CaseVerdict {
  std::set<std::string> kinds;  // failure kinds, empty when the case passed
  std::string ending;           // how the run ended: normal, input ran out, the error's message
  std::vector<std::string> findings;
};

LayoutCase makeCase(uint64_t seed, bool posixKinds);
// Lays the case out under caseDirectory (which exists and is empty, and is the
// current directory): the scratch and outside directories, the archive, and
// io/ for the run's input and output. A case with otherDisk needs disk/
// mounted first (mountOtherDisk), and its mounts over names made after
// (mountOverNames), both with the right to mount.
// Returns what failed, or the empty text.
std::string mountOtherDisk(const LayoutCase& layoutCase, const std::string& caseDirectory, uid_t owner);
std::string layOut(const LayoutCase& layoutCase, const std::string& caseDirectory);
std::string mountOverNames(const LayoutCase& layoutCase, const std::string& caseDirectory);
// Watches every regular file of the snapshot for being written or closed
// after writing, with an inotify instance that the case has to itself (one
// per case slot: an instance's end waits for the kernel's grace period, which
// would cost every case many milliseconds). Drops what an earlier case left in
// it first. False when a watch failed.
bool watchFiles(int watches, const Snapshot& snapshot, const std::string& caseDirectory, Watches& watched);
void endWatches(int watches, const Watches& watched);
Snapshot takeSnapshot(const std::string& caseDirectory);
// Runs the command in caseDirectory/scratch with the answers as standard input,
// in a session of its own, killing it after timeoutSeconds; holds the case's
// FIFO readers open meanwhile. With a planned swap, the answers go through a
// pipe and the swap is made when its question has been asked, before its
// answer. Afterwards the watches' events become writeOpens.
LayoutRunOutcome runInLayout(const std::vector<std::string>& command, const LayoutCase& layoutCase,
                             const std::string& caseDirectory, double timeoutSeconds, int watches, Watches& watched);
CaseVerdict checkCase(const LayoutCase& layoutCase, const Snapshot& before, const Snapshot& after,
                      const LayoutRunOutcome& outcome);
std::string describeCase(const LayoutCase& layoutCase, const Snapshot& before, const Snapshot& after,
                         const LayoutRunOutcome& outcome, const CaseVerdict& verdict);
std::string escapeBytes(const std::string& bytes, size_t limit = 400);
