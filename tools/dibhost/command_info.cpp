// dibhost info: prints what the filter tells about each file and its sections.
#include <iostream>

#include "tools/dibhost/cli.h"
#include "tools/dibhost/command.h"
#include "tools/dibhost/info.h"

namespace dibhost {

namespace {

int run(std::span<const std::string> args) {
  std::optional<int16_t> type;
  std::optional<std::string> filter;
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
    } else if (arg == "--type") {
      type = parseType(reader.value(arg), arg);
    } else if (arg == "--filter") {
      filter = reader.value(arg);
    } else {
      unknownOption(arg);
    }
  }
  if (paths.empty()) throw UsageError("info needs at least one FILE");

  auto library = loadFilter(filter);
  if (!library) return kExitFile;
  std::vector<hostkit::FileInfo> files;
  int status = kExitOk;
  for (const std::string& path : paths) {
    files.push_back(hostkit::describePath(library->getRtns(), path, type));
    const hostkit::FileInfo& f = files.back();
    if (!f.error.empty() || f.status() != 0) status = kExitFile;
    if (!f.error.empty()) printError(path + ": " + f.error);
  }
  // The table shows a name as printError does; JSON escapes it its own way.
  if (!json)
    for (hostkit::FileInfo& f : files) f.input = printable(f.input);
  std::cout << (json ? hostkit::formatInfoJson(files) : hostkit::formatInfoTable(files));
  std::cout.flush();
  return status;
}

const bool kRegistered = registerCommand({
    "info",
    "info FILE... [--json] [--type N]",
    "  Prints, per FILE, the type identifier handed to the filter and the name it\n"
    "  reports and, per section, width, height, the bit depth of the file\n"
    "  (property 237) and of the delivered lines, palette entries, dots per inch,\n"
    "  line order, lines delivered and the failure codes the filter reported. A\n"
    "  file the filter refuses shows the status and its meaning (9: not readable as\n"
    "  this type; 13: no memory; 14: header refused or no usable image in an icon\n"
    "  directory).\n"
    "    --json             one JSON object per file, in an array\n"
    "    --type N           the file-type identifier of every FILE (default: told\n"
    "                       from each file's content)\n"
    "    --filter PATH      the filter library (default: " DIBHOST_FILTER_DEFAULT ")\n"
    "  Exit status: 0 when the filter took every file, 1 when a file could not be\n"
    "  read or was refused, 2 for a usage error.\n",
    &run,
});

}  // namespace

}  // namespace dibhost
