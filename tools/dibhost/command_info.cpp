// dibhost info: prints what the filter tells about each file and its sections.
#include <iostream>

#include "tools/dibhost/cli.h"
#include "tools/dibhost/command.h"
#include "dibread/info.h"

namespace dibhost {

namespace {

// Asks dibread::describePath about each FILE in turn, collects the answers and prints them
// together as a table or as JSON. A file that fails does not stop the loop: its entry is kept with
// the others and the exit status becomes 1. Messages go to standard error as each file is
// described, so they come ahead of the output, which is written after the last file.
int run(std::span<const std::string> args) {
  CommonOptions common;
  std::vector<std::string> paths;
  bool json = false;
  ArgReader reader(args);
  while (!reader.done()) {
    bool isOption;
    const std::string& arg = reader.next(isOption);
    if (!isOption) {
      paths.push_back(arg);
    } else if (arg == "--json") {
      json = true;
    } else if (readCommonOption(reader, arg, kInputOptions | kLimitOptions | kLineLimitOption, common)) {
    } else {
      unknownOption(arg);
    }
  }
  // Thrown before the filter is loaded, so a missing FILE is a usage error (2) even when the
  // filter could not be loaded either.
  if (paths.empty()) throw UsageError("info needs at least one FILE");

  auto library = loadFilter(common.filter);
  if (!library) return kExitFile;
  // All entries are kept until the end because both formatters take the whole list: the JSON is
  // one array over all files.
  std::vector<dibread::FileInfo> files;
  int status = kExitOk;
  for (const std::string& path : paths) {
    files.push_back(dibread::describePath(library->getRtns(), path, common.type, common.offset,
                                          common.limits));
    const dibread::FileInfo& f = files.back();
    // Three separate reasons give status 1: an error, a non-zero filter status, or a limit
    // reached. The status is never set back, so a good file after a bad one does not hide the
    // failure. A non-zero filter status by itself prints no message here; the output shows it.
    if (!f.error.empty() || f.status() != 0 || !f.limit.empty()) status = kExitFile;
    if (!f.error.empty()) printError(path + ": " + f.error);
    if (!f.limit.empty()) printError(path + ": " + f.limit);
  }
  // The table shows a name as printError does; JSON escapes it its own way.
  if (!json)
    for (dibread::FileInfo& f : files) f.input = printable(f.input);
  // Printed for failed files too, so the output has an entry for each FILE given.
  std::cout << (json ? dibread::formatInfoJson(files) : dibread::formatInfoTable(files));
  std::cout.flush();
  return status;
}

const bool kRegistered = registerCommand({
    "info",
    "info FILE... [--json] [--type N] [--offset N] [--filter PATH] [--max-pixels N]\n"
    "             [--max-file-pixels N] [--max-images N] [--max-lines N]",
    "  Prints, per FILE, the type identifier handed to the filter and the name it\n"
    "  reports and, per section, width, height, the bit depth of the file\n"
    "  (property 237) and of the delivered lines, palette entries, dots per inch,\n"
    "  line order, lines delivered and the failure codes the filter reported. A\n"
    "  file the filter refuses shows the status and its meaning (9: not readable as\n"
    "  this type; 13: no memory; 14: header refused or no usable image in an icon\n"
    "  directory). An image beyond a limit shows its header; its lines are not\n"
    "  decoded, nor is anything after it.\n"
    "    --json             one JSON object per file, in an array\n" +
        commonOptionsHelp(kInputOptions | kLimitOptions | kLineLimitOption) +
    "  Exit status: 0 when the filter took every file, 1 when a file could not be\n"
    "  read, was refused or reached a limit, 2 for a usage error.\n",
    &run,
});

}  // namespace

}  // namespace dibhost
