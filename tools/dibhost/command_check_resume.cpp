// dibhost check-resume: checks that the filter resumes exactly from a
// position saved after any line.
#include <iostream>

#include "tools/dibhost/cli.h"
#include "tools/dibhost/command.h"
#include "dibread/resume_check.h"

namespace dibhost {

namespace {

// Reads one FILE and its options, has dibread::checkResume drive the filter over that file, and
// turns the result into a line of counts and an exit status. Usage errors are thrown as UsageError
// while the arguments are read, before the file or the filter is opened. After that the failures
// return a status: 1 when the file, the filter or the check itself failed, 3 when a resumed
// position gave other lines, 0 otherwise. The static initializer at the end of the file enters the
// command in the list that main dispatches on.
int run(std::span<const std::string> args) {
  dibread::ResumeCheckOptions options;
  CommonOptions common;
  std::optional<std::string> path;
  ArgReader reader(args);
  while (!reader.done()) {
    bool isOption;
    const std::string& arg = reader.next(isOption);
    if (!isOption) {
      if (path) throw UsageError("more than one FILE: " + *path + ", " + arg);
      path = arg;
    } else if (readCommonOption(reader, arg, kInputOptions | kLimitOptions | kLineLimitOption,
                                common)) {
    } else if (arg == "--lookahead") {
      // The bound of 1048576 keeps the cast to 32 bits lossless; a larger number throws
      // UsageError.
      options.lookahead = static_cast<uint32_t>(parseNumber(reader.value(arg), arg, 1u << 20));
    } else if (arg == "--max-line-bytes") {
      options.maxLineBytes = parseBytes(reader.value(arg), arg);
    } else {
      unknownOption(arg);
    }
  }
  // Tested after the loop because FILE may stand before, between or after the options.
  if (!path) throw UsageError("check-resume needs a FILE");
  options.type = common.type;
  options.offset = common.offset;
  options.limits = common.limits;
  options.maxLines = common.limits.maxLines;  // the straight run's lines, each counted once

  auto file = openInput(*path);
  if (!file) return kExitFile;
  auto library = loadFilter(common.filter);
  if (!library) return kExitFile;
  const dibread::ResumeCheckResult r = dibread::checkResume(*file, options, library->getRtns());
  // An error comes first and ends the command without the line of counts, since a check that did
  // not run through has no verdict.
  if (!r.error.empty()) {
    printError(*path + ": " + r.error);
    return kExitFile;
  }
  // The counts go out before the verdict, so they are printed for a difference as well as for a
  // success.
  std::cout << printable(*path) << ": checked " << r.positions << " positions (" << r.sections
            << " sections, " << r.lines << " lines";
  if (r.openStatus != 0) std::cout << "; VwStreamOpen answered " << r.openStatus;
  std::cout << ")\n";
  if (!r.difference.empty()) {
    std::cout << printable(*path) << ": " << r.difference << '\n';
    // A status of its own lets a script tell a wrong resume (3) from a file that could not be
    // checked (1).
    return kExitCheckFailed;
  }
  return kExitOk;
}

const bool kRegistered = registerCommand({
    "check-resume",
    "check-resume [options] FILE",
    "  Decodes FILE straight through, then again stopping after every line: at\n"
    "  each stop it saves the position, reads a few lines on, restores it and\n"
    "  checks that the lines then delivered are those of the straight run (their\n"
    "  pixels: the bits within the image width).\n" +
        commonOptionsHelp(kInputOptions | kLimitOptions | kLineLimitOption) +
    "    --lookahead N      lines read on from each stop (default 3)\n"
    "    --max-line-bytes BYTES\n"
    "                       the most bytes of lines a file may have to be checked,\n"
    "                       each line counted once, e.g. 64M (default 256M)\n"

    "  Exit status: 0 when every position resumed exactly, 3 at the first\n"
    "  difference (named by section and line, counted from 0), 1 when the file\n"
    "  could not be opened or driven or is beyond a bound or a limit, 2 for a\n"
    "  usage error.\n",
    &run,
});

}  // namespace

}  // namespace dibhost
