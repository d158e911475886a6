// dibhost trace: prints every call the filter makes for one file.
#include <iostream>

#include "tools/dibhost/cli.h"
#include "tools/dibhost/command.h"
#include "dibread/trace.h"

namespace dibhost {

namespace {

// Drives the filter over one FILE through dibread::trace, which writes the calls to standard
// output as text. The arguments become a TraceOptions, with parseLines turning the word after
// --lines into the format for scan lines. Only then are the file and the filter opened, so a usage
// error opens neither. Messages go to standard error, apart from the trace itself.
dibread::LinesFormat parseLines(const std::string& text) {
  if (text == "hex") return dibread::LinesFormat::Hex;
  if (text == "crc") return dibread::LinesFormat::Crc;
  if (text == "none") return dibread::LinesFormat::None;
  // The comparison is exact, so "HEX" or an empty word ends here as a usage error.
  throw UsageError("--lines takes hex, crc or none, not '" + text + "'");
}

// The exit status tells whether the drive took place, not whether the filter liked the file: a
// drive cut short by a limit still answers 0.
int run(std::span<const std::string> args) {
  dibread::TraceOptions options;
  CommonOptions common;
  std::optional<std::string> path;
  ArgReader reader(args);
  while (!reader.done()) {
    bool isOption;
    const std::string& arg = reader.next(isOption);
    if (!isOption) {
      // With operands a.bmp and b.bmp the message is "more than one FILE: a.bmp, b.bmp"; the
      // second is refused, not silently traced in place of the first.
      if (path) throw UsageError("more than one FILE: " + *path + ", " + arg);
      path = arg;
    } else if (arg == "--max-lines") {
      // The trace's own bound: scan lines driven in all.
      options.maxLines = parseNumber(reader.value(arg), arg, UINT64_MAX);
    } else if (readCommonOption(reader, arg, kInputOptions | kLimitOptions, common)) {
    } else if (arg == "--lines") {
      options.lines = parseLines(reader.value(arg));
    } else if (arg == "--stop-every") {
      // The maximum is that of the 32-bit field, so the cast drops no bits. A 0 is accepted and,
      // as the help says, means never.
      options.stopEvery = static_cast<uint32_t>(parseNumber(reader.value(arg), arg, UINT32_MAX));
    } else if (arg == "--option") {
      options.option = static_cast<uint32_t>(parseNumber(reader.value(arg), arg, UINT32_MAX));
    } else if (arg == "--no-host-values") {
      options.noHostValues = true;
    } else if (arg == "--tell-fails") {
      options.tellFails = true;
    } else {
      unknownOption(arg);
    }
  }
  if (!path) throw UsageError("trace needs a FILE");
  options.type = common.type;
  options.offset = common.offset;
  options.limits = common.limits;

  // The file is opened before the filter, so when both are unusable the message is about the file.
  auto file = openInput(*path);
  if (!file) return kExitFile;
  auto library = loadFilter(common.filter);
  if (!library) return kExitFile;
  std::string error;
  std::string limit;
  // The trace goes straight to std::cout, so whatever was written before a failure stays there. A
  // false answer gives the reason in `error`; `limit` is looked at only after a true one.
  if (!dibread::trace(*file, options, library->getRtns(), std::cout, &error, &limit)) {
    printError(*path + ": " + error);
    return kExitFile;
  }
  // Flushed before the limit message, so that the trace comes first when both streams go to the
  // same place.
  std::cout.flush();
  // The trace shows where the drive ended ("! pixel limit"); the reason goes
  // to standard error. The file was driven, as far as the limits allow.
  if (!limit.empty()) printError(*path + ": " + limit);
  return kExitOk;
}

const bool kRegistered = registerCommand({
    "trace",
    "trace [options] FILE",
    "  Drives the filter over FILE and prints every call it makes, one line each.\n" +
        commonOptionsHelp(kInputOptions | kLimitOptions) +
    "    --lines hex|crc|none   how scan lines are printed (default hex)\n"
    "    --stop-every K     OutBreak(8, 0) answers 1 on every K-th call (default 0: never)\n"
    "    --option V         the value UTGetOption writes (default 0)\n"
    "    --no-host-values   FilterInfo carries no host values\n"
    "    --tell-fails       every Tell of the file fails\n"
    "    --max-lines N      stop after N scan lines (default 1000000)\n"
    "  An image beyond --max-pixels, --max-file-pixels or --max-images ends the\n"
    "  drive at its section start (\"! pixel limit\" or \"! image limit\"), before\n"
    "  any of its lines.\n"
    "  Exit status: 0 when the file was driven, 1 when it could not be opened or\n"
    "  driven, 2 for a usage error.\n",
    &run,
});

}  // namespace

}  // namespace dibhost
