// The randomized test of the real file system: case after case, a scratch
// directory of its own is laid out with random entries around the stored
// names of a random archive, the whole program runs in it with random answers,
// and the check after the run finds every entry that a reply should not have
// reached. Settings (environment):
//   KELMBRIX_LAYOUT_CASES       number of cases (default 2000)
//   KELMBRIX_LAYOUT_SECONDS     run cases for this many seconds instead
//   KELMBRIX_LAYOUT_SEED        replay one case and print it whole
//   KELMBRIX_LAYOUT_FIRST_SEED  the first case's seed (default 1; with SECONDS, from the clock)
//   KELMBRIX_LAYOUT_JOBS        cases run at once (default: the processors)
//   KELMBRIX_LAYOUT_TIMEOUT     seconds a run may take (default 10; 60 for another build)
// As root, every case of an odd seed runs as the user nobody, so that
// permissions mean what they say.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "support/ProgramUnderTest.h"
#include "support/RandomLayout.h"
#include "support/ScratchFiles.h"

namespace fs = std::filesystem;

namespace {

struct Settings {
  std::vector<std::string> command;
  uint64_t firstSeed = 1;
  uint64_t count = 2000;
  double seconds = 0;  // when above 0, run until then instead of count cases
  int jobs = 1;
  double timeout = 10;
  bool posixKinds = true;
  bool reportEvery = false;  // describe passing cases too
};

struct KindRecord {
  uint64_t cases = 0;
  int complexity = INT_MAX;
  uint64_t seed = 0;
  std::string report;
};

struct Summary {
  uint64_t cases = 0;
  uint64_t failed = 0;
  std::map<std::string, KindRecord> kinds;
  std::map<std::string, uint64_t> endings;
  std::vector<std::string> reports;  // with reportEvery
  double seconds = 0;
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool runsUnprivileged(uint64_t seed) { return geteuid() == 0 && seed % 2 == 1; }

// Becomes the user nobody, with a home of its own (another build's runner,
// such as wine, keeps its state there); keeps root as the saved user when
// asked, so that seteuid can take it back for a while.
bool becomeNobody(const std::string& home, bool keepSavedRoot = false) {
  return setgroups(0, nullptr) == 0 && setresgid(Nobody, Nobody, Nobody) == 0 &&
         setresuid(Nobody, Nobody, keepSavedRoot ? 0 : Nobody) == 0 && setenv("HOME", home.c_str(), 1) == 0;
}

// A mount namespace of the case's own, where its mounts end with it; for a
// user without the right to mount, in a user namespace of its own too.
std::string enterMountNamespace() {
  if (geteuid() != 0) {
    std::string uid = std::to_string(geteuid());
    std::string gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("no user namespace: ") + std::strerror(errno);
    for (auto [file, text] : {std::pair<const char*, std::string>{"/proc/self/setgroups", "deny"},
                              {"/proc/self/uid_map", uid + " " + uid + " 1"},
                              {"/proc/self/gid_map", gid + " " + gid + " 1"}}) {
      std::ofstream out(file);
      out << text;
      if (!out.flush()) return std::string("cannot write ") + file;
    }
  } else if (unshare(CLONE_NEWNS) != 0) {
    return std::string("no mount namespace: ") + std::strerror(errno);
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string("mount private: ") + std::strerror(errno);
  return "";
}

// One run of the command without an argument as nobody, so that whatever it
// sets up on its first run is there before the cases' runs are timed. It gets
// a case's time, as a case's run does.
void warmUpAsNobody(const Settings& settings, const std::string& home) {
  auto asNobody = [&] {
    if (!becomeNobody(home)) _exit(126);
  };
  pid_t child = startChild(settings.command, {.directory = home, .input = "/dev/null", .output = "/dev/null",
                                              .errors = "/dev/null", .prepare = asNobody});
  exitStatusWithin(child, settings.timeout);
}

// One case, in a process of its own, watching with the inotify instance of
// its slot: io/result gets the run's ending, the case's complexity and its
// failure kinds, one a line; io/report the report.
[[noreturn]] void runCase(const Settings& settings, uint64_t seed, const std::string& caseDirectory,
                          const std::string& home, int watches) {
  bool unprivileged = runsUnprivileged(seed);
  LayoutCase layoutCase = makeCase(seed, settings.posixKinds);
  bool mounts = layoutCase.otherDisk ||
                std::any_of(layoutCase.plan.begin(), layoutCase.plan.end(), [](const PlannedEntry& e) { return e.type == 'm'; });
  if (chdir(caseDirectory.c_str()) != 0) _exit(3);
  std::string fault = mounts ? enterMountNamespace() : "";
  if (fault.empty()) fault = mountOtherDisk(layoutCase, caseDirectory, unprivileged ? Nobody : geteuid());
  // Laid out by the user the run is made as; mounted and watched with the
  // rights of root, which can watch files nobody may read.
  if (unprivileged && (chown(caseDirectory.c_str(), Nobody, Nobody) != 0 || !becomeNobody(home, true))) _exit(3);
  if (fault.empty()) fault = layOut(layoutCase, caseDirectory);
  if (unprivileged && seteuid(0) != 0) _exit(3);
  if (fault.empty()) fault = mountOverNames(layoutCase, caseDirectory);
  if (unprivileged && seteuid(Nobody) != 0) _exit(3);
  CaseVerdict verdict;
  Snapshot before = takeSnapshot(caseDirectory);
  if (unprivileged && seteuid(0) != 0) _exit(3);
  Watches watched;
  if (fault.empty() && !watchFiles(watches, before, caseDirectory, watched)) fault = std::string("no watch: ") + std::strerror(errno);
  if (unprivileged && setresuid(Nobody, Nobody, Nobody) != 0) _exit(3);
  Snapshot after;
  LayoutRunOutcome outcome;
  if (!fault.empty()) {
    verdict.kinds.insert("layout failed");
    verdict.findings.push_back("layout failed: " + fault);
    verdict.ending = "not run";
  } else {
    outcome = runInLayout(settings.command, layoutCase, caseDirectory, settings.timeout, watches, watched);
    after = takeSnapshot(caseDirectory);
    if (outcome.transcript.empty() && outcome.status > 0 && after == before) {
      // Not even the banner, and nothing touched: the runner (wine, now and
      // then, as a new user) did not start. Once more.
      outcome = runInLayout(settings.command, layoutCase, caseDirectory, settings.timeout, watches, watched);
      after = takeSnapshot(caseDirectory);
    }
    verdict = checkCase(layoutCase, before, after, outcome);
  }
  endWatches(watches, watched);
  std::ofstream result(caseDirectory + "/io/result", std::ios::binary);
  result << verdict.ending << "\n" << layoutCase.complexity << "\n";
  for (const std::string& kind : verdict.kinds) result << kind << "\n";
  result.close();
  if (!verdict.kinds.empty() || settings.reportEvery) {
    std::ofstream report(caseDirectory + "/io/report", std::ios::binary);
    report << (unprivileged ? "as nobody, " : "") << describeCase(layoutCase, before, after, outcome, verdict);
  }
  _exit(0);
}

void collect(Summary& summary, uint64_t seed, const std::string& caseDirectory, int status, bool reportEvery) {
  ++summary.cases;
  std::ifstream result(caseDirectory + "/io/result", std::ios::binary);
  std::string ending;
  std::string complexityLine;
  std::vector<std::string> kinds;
  if (!std::getline(result, ending) || !std::getline(result, complexityLine)) {
    ending = "case process failed";
    complexityLine = "0";
    kinds.push_back("case process failed (status " + std::to_string(status) + ")");
  }
  for (std::string kind; std::getline(result, kind);) kinds.push_back(kind);
  ++summary.endings[ending];
  std::string report;
  if (!kinds.empty() || reportEvery) {
    std::ifstream in(caseDirectory + "/io/report", std::ios::binary);
    report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (reportEvery) summary.reports.push_back(report);
  if (kinds.empty()) return;
  ++summary.failed;
  int complexity = std::atoi(complexityLine.c_str());
  for (const std::string& kind : kinds) {
    KindRecord& record = summary.kinds[kind];
    ++record.cases;
    if (complexity < record.complexity || (complexity == record.complexity && seed < record.seed)) {
      record.complexity = complexity;
      record.seed = seed;
      record.report = report;
    }
  }
}

Summary runCampaign(const Settings& settings) {
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  ScratchDirectory scratch("kelmbrix-layout-");
  const std::string base = scratch.path().string();
  chmod(base.c_str(), 0711);  // the unprivileged cases reach their own directories in it
  const std::string home = base + "/home";
  if (geteuid() == 0) {
    if (mkdir(home.c_str(), 0755) != 0 || chown(home.c_str(), Nobody, Nobody) != 0) throw std::runtime_error("no home for nobody");
    warmUpAsNobody(settings, home);
  }
  Summary summary;
  std::vector<int> freeWatches;
  for (int i = 0; i < settings.jobs; ++i) {
    freeWatches.push_back(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (freeWatches.back() < 0) throw std::runtime_error("no inotify instance");
  }
  std::map<pid_t, std::pair<uint64_t, int>> running;  // a case's seed and its slot's inotify instance
  uint64_t next = 0;
  auto more = [&] { return settings.seconds > 0 ? elapsed() < settings.seconds : next < settings.count; };
  while (more() || !running.empty()) {
    while (more() && static_cast<int>(running.size()) < settings.jobs) {
      uint64_t seed = settings.firstSeed + next++;
      std::string caseDirectory = base + "/" + std::to_string(seed);
      mkdir(caseDirectory.c_str(), 0755);
      int watches = freeWatches.back();
      freeWatches.pop_back();
      pid_t child = fork();
      if (child == 0) runCase(settings, seed, caseDirectory, home, watches);
      running[child] = {seed, watches};
    }
    int status = 0;
    pid_t done = waitpid(-1, &status, 0);
    auto found = running.find(done);
    if (found == running.end()) continue;
    auto [seed, watches] = found->second;
    freeWatches.push_back(watches);
    running.erase(found);
    std::string caseDirectory = base + "/" + std::to_string(seed);
    collect(summary, seed, caseDirectory, status, settings.reportEvery);
    removeTree(caseDirectory);
  }
  for (int watches : freeWatches) close(watches);
  summary.seconds = elapsed();
  return summary;
}

std::string describeSummary(const Settings& settings, const Summary& summary) {
  std::ostringstream out;
  out << summary.cases << " cases from seed " << settings.firstSeed << " in " << summary.seconds << " s ("
      << settings.jobs << " at once), " << summary.failed << " failed\n";
  out << "how the runs ended:\n";
  for (const auto& [ending, count] : summary.endings) out << "  " << count << "  " << ending << "\n";
  if (!summary.kinds.empty()) {
    out << "failure kinds (cases, smallest case's seed):\n";
    for (const auto& [kind, record] : summary.kinds) {
      out << "  " << record.cases << "  " << kind << "  seed " << record.seed << "\n";
    }
    std::set<uint64_t> shown;
    for (const auto& [kind, record] : summary.kinds) {
      if (!shown.insert(record.seed).second) continue;
      out << "\n--- the smallest case of \"" << kind << "\" (replay: KELMBRIX_LAYOUT_SEED=" << record.seed << ") ---\n"
          << record.report;
    }
  }
  return out.str();
}

Settings settingsFromEnvironment() {
  Settings settings;
  settings.command = programCommand(KELMBRIX_BINARY);
  settings.posixKinds = settings.command.size() == 1;
  settings.timeout = settings.posixKinds ? 10 : 60;
  settings.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (std::string v = environment("KELMBRIX_LAYOUT_CASES"); !v.empty()) settings.count = std::stoull(v);
  if (std::string v = environment("KELMBRIX_LAYOUT_SECONDS"); !v.empty()) {
    settings.seconds = std::stod(v);
    settings.firstSeed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000000ull;
  }
  if (std::string v = environment("KELMBRIX_LAYOUT_FIRST_SEED"); !v.empty()) settings.firstSeed = std::stoull(v);
  if (std::string v = environment("KELMBRIX_LAYOUT_JOBS"); !v.empty()) settings.jobs = std::max(1, std::stoi(v));
  if (std::string v = environment("KELMBRIX_LAYOUT_TIMEOUT"); !v.empty()) settings.timeout = std::stod(v);
  if (std::string v = environment("KELMBRIX_LAYOUT_SEED"); !v.empty()) {
    settings.firstSeed = std::stoull(v);
    settings.count = 1;
    settings.seconds = 0;
    settings.reportEvery = true;
  }
  return settings;
}

TEST(RandomLayoutTest, EveryReplyReachesOnlyTheEntryItNames) {
  Settings settings = settingsFromEnvironment();
  Summary summary = runCampaign(settings);
  std::string description = describeSummary(settings, summary);
  for (const std::string& report : summary.reports) description += "\n" + report;
  std::cout << description;
  EXPECT_GT(summary.cases, 0u);
  EXPECT_EQ(summary.failed, 0u) << "see the failure kinds above";
}

// The checks themselves: a program that appends to every file it can reach,
// one that opens every file for appending and writes nothing, and one that
// never ends, fail every case, for the reason each should.
TEST(RandomLayoutTest, TheChecksCatchAWriterAndAHang) {
  Settings vandal;
  vandal.command = {"/bin/sh", "-c", "for f in * ../outside/*; do [ -f \"$f\" ] && printf x >>\"$f\"; done; exit 0"};
  vandal.count = 60;
  vandal.jobs = 8;
  Summary written = runCampaign(vandal);
  EXPECT_EQ(written.failed, written.cases);
  std::map<std::string, uint64_t> byScope;
  for (const auto& [kind, record] : written.kinds) byScope[kind.substr(0, kind.find(" ["))] += record.cases;
  EXPECT_GT(byScope["archive written"], 0u) << describeSummary(vandal, written);
  EXPECT_GT(byScope["scratch entry written"], 0u) << describeSummary(vandal, written);
  EXPECT_GT(byScope["outside entry written"], 0u) << describeSummary(vandal, written);

  Settings opener = vandal;
  opener.command = {"/bin/sh", "-c", "for f in * ../outside/*; do [ -f \"$f\" ] && true >>\"$f\"; done; exit 0"};
  Summary opened = runCampaign(opener);
  // Nothing changed that a snapshot could see; the transcript is no program's.
  for (const auto& [kind, record] : opened.kinds) {
    EXPECT_TRUE(kind.rfind("opened for writing: ", 0) == 0 || kind == "transcript malformed") << kind;
  }
  for (const char* what : {"the archive", "scratch", "outside"}) {
    uint64_t cases = 0;
    for (const auto& [kind, record] : opened.kinds) {
      if (kind.rfind(std::string("opened for writing: ") + what, 0) == 0) cases += record.cases;
    }
    EXPECT_GT(cases, 0u) << what << "\n" << describeSummary(opener, opened);
  }

  Settings hang;
  hang.command = {"/bin/sh", "-c", "sleep 30"};
  hang.count = 4;
  hang.jobs = 4;
  hang.timeout = 0.3;
  Summary hung = runCampaign(hang);
  EXPECT_EQ(hung.kinds["timeout"].cases, 4u) << describeSummary(hang, hung);
}

}  // namespace
