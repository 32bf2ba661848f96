// What must hold after every whole run of the program on the in-memory host,
// whatever the archive, the directory, the answers or the host's failures:
// the run ends through the normal end or one numbered report with nothing
// printed after it; every file reported as written holds exactly its entry's
// bytes; every file declined or never named, and the archive, are as before;
// no channel or handle is left open and the console's settings are given back.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/MemoryRun.h"

struct RunStart {
  std::map<std::string, std::vector<uint8_t>> files;  // by the host's full names
  std::set<std::string> devices;
  std::set<std::string> directories;
};

// Notes the directory before the run; the checks compare against it.
RunStart noteRunStart(const MemoryHost& host);

struct RunJudgement {
  // False when the host returned less than a read asked for in the middle of
  // a file: the walk cannot be foretold then, and only the ending, the shape
  // of the output and the archive are judged.
  bool truthfulReads = true;
  // The reports the output may end with: one, and one more for each close
  // that the host fails while the ending closes the channels.
  int reports = 1;
};

// The broken rules, one line each; empty when the run was sound. The output
// must be redirected.
std::vector<std::string> checkRun(MemoryHost& host, const RunStart& start, const RunOutcome& outcome,
                                  const RunJudgement& judgement = {});

// Runs the whole program on the host, made ready for the run, and checks it:
// the broken rules.
std::vector<std::string> runAndCheck(MemoryHost& host);
