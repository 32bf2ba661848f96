// kelmpack: lists, checks, creates, changes and extracts Tarnwick Zarvo
// archives, predicting exactly what kelmbrix does with them.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>
#include <sstream>

#include "kelmpack/Commands.h"
#include "kelmpack/Messages.h"
#include "kelmpack/Output.h"
#include "kelmpack/Unicode.h"
#include "kelmpack/Version.h"
#include "kelmpack/Wildcards.h"

namespace {

int runCommand(int argc, char** argv) {
  CLI::App app{"List, check, create, replace and extract Tarnwick Zarvo archives as kelmbrix reads them.",
               "kelmpack"};
  app.set_version_flag("--version", "kelmpack " KELMPACK_VERSION);
  app.require_subcommand(1);

  std::string archive;
  bool json = false;
  CLI::App* list = app.add_subcommand("list", "The entries in the order kelmbrix meets them.");
  list->add_flag("--json", json, "One JSON object instead of text");
  list->add_option("ARCHIVE", archive, "The archive")->required();

  CLI::App* check = app.add_subcommand("check", "Exit 0 when kelmbrix gives back every file as stored.");
  check->add_option("ARCHIVE", archive, "The archive")->required();

  bool force = false;
  std::vector<std::string> files;
  CLI::App* create = app.add_subcommand("create", "A new archive of the files, in the order given.");
  create->add_flag("--force", force, "Replace an existing archive");
  create->add_option("ARCHIVE", archive, "The archive to write")->required();
  std::string nameList;
  create->add_option("-T", nameList, "Also the files named in FILE, one a line (-: standard input)")
      ->option_text("FILE");
  create->add_option("FILE", files, "The files to store");

  std::string name;
  std::string file;
  CLI::App* replace = app.add_subcommand("replace", "New data for every entry stored under NAME.");
  replace->add_option("ARCHIVE", archive, "The archive to change")->required();
  replace->add_option("NAME", name, "The stored name, in any case")->required();
  replace->add_option("FILE", file, "The new data")->required();

  std::string directory;
  bool overwrite = false;
  bool keep = false;
  std::vector<std::string> names;
  CLI::App* extract = app.add_subcommand("extract", "The files kelmbrix writes, without its questions.");
  extract->add_option("-C", directory, "Extract into DIR instead of the current directory")->option_text("DIR");
  CLI::Option* overwriteFlag = extract->add_flag("--overwrite", overwrite, "Replace existing files with content");
  extract->add_flag("--keep", keep, "Leave existing files with content as they are")->excludes(overwriteFlag);
  extract->add_option("ARCHIVE", archive, "The archive")->required();
  extract->add_option("NAME", names, "Only the files of these names, in any case");

  // Before the subcommand only --help and --version are known: name what is not.
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--help" || word == "-h" || word == "--version") continue;
    if (!word.empty() && word[0] == '-') {
      complainOfUsage("unknown option " + word);
      return ExitUsage;
    }
    try {
      app.get_subcommand(word);
    } catch (const CLI::OptionNotFound&) {
      complainOfUsage("unknown subcommand " + word);
      return ExitUsage;
    }
    break;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    int status = app.exit(error, out, err);
    writeOutput(out.str());
    std::string message = err.str();
    if (!message.empty()) writeText(stderr, "kelmpack: " + message);
    return status == 0 ? ExitSuccess : ExitUsage;
  }
  if (archive.empty()) {
    complainOfUsage("an empty ARCHIVE names no file");
    return ExitUsage;
  }
  try {
    if (list->parsed()) return listArchive(archive, json);
    if (check->parsed()) return checkArchive(archive);
    if (create->parsed()) {
#ifdef _WIN32
      std::vector<std::string> typed = files;
      std::string failure;
      if (!expandWildcards(typed, files, failure)) {
        complain(failure);
        return ExitUsage;
      }
#endif
      return createArchive(archive, files, nameList, force);
    }
    if (replace->parsed()) return replaceEntries(archive, name, file);
    ExistingFiles existing = overwrite ? ExistingFiles::Overwrite : keep ? ExistingFiles::Keep : ExistingFiles::Refuse;
    return extractArchive(archive, directory, existing, names);
  } catch (const std::bad_alloc&) {
    complain("out of memory");
    return ExitProblem;
  }
}

}  // namespace

int main(int argc, char** argv) {
  occupyClosedStandardDescriptors();
  std::vector<std::string> arguments = commandArguments(argc, argv);
  std::string program = "kelmpack";
  std::vector<char*> words = {program.data()};
  for (std::string& argument : arguments) words.push_back(argument.data());
  words.push_back(nullptr);
  return finishOutput(runCommand(static_cast<int>(words.size() - 1), words.data()));
}
