// dibhost convert: writes every section of every file as a PNG file.
#include <iostream>

#include "tools/dibhost/cli.h"
#include "tools/dibhost/command.h"
#include "dibread/convert.h"
#include "dibread/os_files.h"

namespace dibhost {

namespace {

// Prints each failed file at once and, on a terminal, the progress of the
// batch on one line of standard error.
class Progress final : public dibread::BatchObserver {
 public:
  // With `terminal` false both the progress line and the summary are left out; errors and warnings
  // are printed either way.
  explicit Progress(bool terminal) : terminal_(terminal) {}
  // Puts a summary in place of the progress line.
  void finish(size_t failed, size_t total) {
    if (!terminal_) return;
    // The carriage return goes back to the first column and ESC[K erases to the end of the line.
    // Without a progress line there is nothing to erase, hence the test of shown_.
    if (shown_) std::cerr << "\r\033[K";
    // With 5 files of which 2 failed this reads "converted 3 of 5 files".
    std::cerr << "converted " << total - failed << " of " << total << " files: " << pictures_
              << " PNG files written\n" << std::flush;
  }
  // convertBatch in convert.cpp makes this call from whichever worker finished the file, holding
  // its `report` mutex. That is why pictures_ and shown_ need no lock here, and why `done` rises
  // by one from call to call even when files finish out of order.
  void fileDone(const dibread::ConvertResult& result, size_t done, size_t total) override {
    pictures_ += result.written.size();
    // The progress line was left without a newline, so it is erased first; otherwise an error
    // message would be appended to it.
    if (terminal_ && shown_) std::cerr << "\r\033[K";
    if (!result.ok()) printError(result.input + ": " + result.error);
    for (const std::string& w : result.warnings) printError(result.input + ": warning: " + w);
    if (terminal_) {
      // No newline at the end: the cursor stays on this line so that the next call, or finish, can
      // overwrite it.
      std::cerr << "converting: " << done << "/" << total << " files, " << pictures_
                << " PNG files written" << std::flush;
      shown_ = true;
    }
  }

 private:
  bool terminal_;
  bool shown_ = false;
  size_t pictures_ = 0;
};

// Gathers the FILEs and settings, then loads the filter and hands the whole list to convertBatch,
// with a Progress as its observer. One failed file does not end the batch; it only shows in the
// exit status.
int run(std::span<const std::string> args) {
  dibread::ConvertOptions options;
  CommonOptions common;
  std::vector<std::string> paths;
  bool haveDir = false;
  ArgReader reader(args);
  while (!reader.done()) {
    bool isOption;
    const std::string& arg = reader.next(isOption);
    if (!isOption) {
      paths.push_back(arg);
    } else if (arg == "-o" || arg == "--output") {
      options.outputDir = reader.value(arg);
      // Remembers that -o was given at all; the check after the loop also turns down an empty DIR,
      // as in -o "".
      haveDir = true;
    } else if (readCommonOption(reader, arg, kInputOptions | kLimitOptions | kLineLimitOption, common)) {
    } else if (arg == "-j" || arg == "--jobs") {
      options.jobs = static_cast<unsigned>(parseNumber(reader.value(arg), arg, 1024));
      // parseNumber checks only the upper bound, so "-j 0" gets through it and has to be refused
      // here.
      if (options.jobs == 0) throw UsageError(arg + " needs at least 1");
    } else if (arg == "--level") {
      options.level = static_cast<int>(parseNumber(reader.value(arg), arg, 9));
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--opaque") {
      options.opaque = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--max-memory") {
      // A total for the batch, not a size per file: convertBatch divides it by the number of files
      // converted at a time. With -j 4 and four or more FILEs, 256M leaves 64M for each.
      options.maxMemory = parseBytes(reader.value(arg), arg);
    } else if (arg == "--max-scratch") {
      // Stored in common.limits, not in options.limits, because the assignment after the loop
      // replaces options.limits as a whole and would lose a value set there.
      common.limits.maxScratchBytes = parseBytes(reader.value(arg), arg);
    } else {
      unknownOption(arg);
    }
  }
  if (paths.empty()) throw UsageError("convert needs at least one FILE");
  if (!haveDir || options.outputDir.empty()) throw UsageError("convert needs -o DIR");
  options.type = common.type;
  options.offset = common.offset;
  options.limits = common.limits;

  // The filter is loaded before the batch starts, so a filter that fails to load ends the command
  // before DIR is created.
  auto library = loadFilter(common.filter);
  if (!library) return kExitFile;
  // The finished images of a file stay pending until the file is done.
  dibread::allowManyOpenFiles();
  // A single FILE gets neither progress line nor summary, even on a terminal.
  Progress progress(paths.size() > 1 && dibread::standardErrorIsTerminal());
  // The results stand in the order of `paths`, whatever order the files finished in. `library`
  // stays in scope until the function returns, so it outlives the worker threads, which
  // convertBatch joins before returning.
  const std::vector<dibread::ConvertResult> results =
      dibread::convertBatch(library->getRtns(), paths, options, &progress);
  size_t failed = 0;
  for (const dibread::ConvertResult& r : results)
    if (!r.ok()) ++failed;
  // Called once the batch has returned, when no further fileDone can draw a progress line over the
  // summary.
  progress.finish(failed, results.size());
  // One failure is enough for status 1: with 9 of 10 files converted, the nine keep their PNG
  // files and the command still answers 1.
  return failed == 0 ? kExitOk : kExitFile;
}

const bool kRegistered = registerCommand({
    "convert",
    "convert FILE... -o DIR [--type N] [--offset N] [--filter PATH] [-j N] [--level N] [--force]\n"
    "                [--opaque] [--strict] [--max-memory BYTES] [--max-scratch BYTES] [--max-pixels N]\n"
    "                [--max-file-pixels N] [--max-images N] [--max-lines N]",
    "  Writes every section of every FILE as a PNG file in DIR (made when missing):\n"
    "  DIR/NAME.png for a file of one image, DIR/NAME-1.png, DIR/NAME-2.png, ... for\n"
    "  the images of a directory of several (NAME: the file's name without its\n"
    "  extension), numbered as the filter delivers the images. FILEs whose names\n"
    "  may meet are converted one after the other in the order given: a FILE that\n"
    "  would write a PNG file of an earlier FILE, or replace a FILE, fails. Lines\n"
    "  of 1, 2, 4 and 8 bits become indexed PNG with the filter's\n"
    "  palette (other depths below 8 are widened to 8 bits), 24-bit lines RGB; the\n"
    "  dots per inch become the PNG's pixel size.\n"
    "    -o, --output DIR   where the PNG files go\n" +
        commonOptionsHelp(kInputOptions | kLimitOptions | kLineLimitOption) +
    "    -j, --jobs N       convert N files at a time (default 1); threads with no\n"
    "                       file left help compress the large pictures of others\n"
    "    --level N          deflate level, 0 (fastest, largest) to 9 (smallest,\n"
    "                       slowest); default 6\n"
    "    --force            replace PNG files that exist\n"
    "    --opaque           icon and cursor images without their transparency (by\n"
    "                       default a transparent palette entry, or RGBA)\n"
    "    --strict           a file that ends before one of its images does fails;\n"
    "                       by default it is converted (its missing rows black)\n"
    "                       and named on standard error with a warning\n"
    "    --max-memory BYTES pictures held in memory over all jobs, e.g. 64M\n"
    "                       (default 256M); larger bottom-up pictures are held in a\n"
    "                       scratch file in DIR\n"
    "    --max-scratch BYTES\n"
    "                       the most bytes of one picture held in a scratch file\n"
    "                       (default 1G); a picture beyond it, or beyond the free\n"
    "                       space of DIR less a margin of 256M, fails its FILE\n"
    "  A PNG file has no name (or a hidden one) until it is complete. A file that\n"
    "  fails is named on standard error with the reason; the others are still\n"
    "  converted. A file that fails writes no PNG file. Exit status: 0\n"
    "  when every file was converted, 1 when any failed, 2 for a usage error.\n",
    &run,
});

}  // namespace

}  // namespace dibhost
