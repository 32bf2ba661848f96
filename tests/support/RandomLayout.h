// One case of the randomized real-file-system test: a scratch directory laid
// out with host entries around the stored names of a random archive (case
// twins, long names of the same DOS form, backups, links, FIFOs, read-only
// files), a run of the whole program in it with random answers, and the check
// that every reply reached only the entry it named.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// One host entry to lay out, in order: a hard link's file stands before it.
struct PlannedEntry {
  std::string path;     // relative to the case directory
  char type = 'f';      // f file, d directory, l symbolic link, h hard link, p FIFO
  std::string content;  // files
  mode_t mode = 0644;
  std::string target;   // a symbolic link's text ("@" for the case directory); the path a hard link shares
};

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
  std::vector<std::string> notes;    // how the layout and the archive were made, for the report
};

// One entry of the case directory as lstat and a read saw it.
struct EntryState {
  char type = '?';  // f file, d directory, l symbolic link, p FIFO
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

struct RunOutcome {
  bool timedOut = false;
  int status = -1;  // exit status, or -1 when the process did not exit
  int signal = 0;
  std::string transcript;
  std::string errors;  // standard error, for the report
  std::map<std::string, size_t> fifoBytes;  // bytes that reached a FIFO held open
};

struct CaseVerdict {
  std::set<std::string> kinds;  // failure kinds, empty when the case passed
  std::string ending;           // how the run ended: normal, input ran out, the error's message
  std::vector<std::string> findings;
};

LayoutCase makeCase(uint64_t seed, bool posixKinds);
// Lays the case out under caseDirectory (which exists and is empty): the
// scratch and outside directories, the archive, and io/ for the run's input
// and output.
// Returns what failed, or the empty text.
std::string layOut(const LayoutCase& layoutCase, const std::string& caseDirectory);
Snapshot takeSnapshot(const std::string& caseDirectory);
// Runs the command in caseDirectory/scratch with the answers as standard input,
// in a session of its own, killing it after timeoutSeconds; holds the case's
// FIFO readers open meanwhile.
RunOutcome runProgram(const std::vector<std::string>& command, const LayoutCase& layoutCase,
                      const std::string& caseDirectory, double timeoutSeconds);
CaseVerdict checkCase(const LayoutCase& layoutCase, const Snapshot& before, const Snapshot& after,
                      const RunOutcome& outcome);
std::string describeCase(const LayoutCase& layoutCase, const Snapshot& before, const Snapshot& after,
                         const RunOutcome& outcome, const CaseVerdict& verdict);
std::string escapeBytes(const std::string& bytes, size_t limit = 400);
