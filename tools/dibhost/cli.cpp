/*
 * Keeps the table of commands and turns argument text into checked values for them. Commands enter
 * the table through registerCommand, which keeps it sorted by name. ArgReader moves one position
 * through the arguments: next hands out an argument and tells options from operands, and value
 * then takes what follows an option. readCommonOption builds on both for the options that commands
 * share, using the number parsers. Bad usage is thrown as UsageError, whereas a filter or input
 * that cannot be opened is printed and returned as null.
 */
#include "tools/dibhost/cli.h"

#include <algorithm>
#include <iostream>

#include "tools/dibhost/command.h"

namespace dibhost {

namespace {

// Built on the first call, so registering works even during static initialization, whatever order
// the source files are initialized in.
std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace

// Adding and sorting may move the entries, so references into commands() do not survive a later
// registration.
bool registerCommand(const Command& command) {
  auto& all = registry();
  all.push_back(command);
  std::sort(all.begin(), all.end(),
            [](const Command& a, const Command& b) { return std::string(a.name) < b.name; });
  return true;
}

const std::vector<Command>& commands() { return registry(); }

// Call only while arguments remain, since the index is not checked. The first "--" with something
// after it is skipped and makes all later arguments operands: "--", "-x" yields "-x" as an
// operand. A lone "-" is an operand too.
const std::string& ArgReader::next(bool& isOption) {
  const std::string& arg = args_[next_++];
  if (!operandsOnly_ && arg == "--" && !done()) {
    operandsOnly_ = true;
    return next(isOption);
  }
  isOption = !operandsOnly_ && arg.size() > 1 && arg[0] == '-';
  return arg;
}

// Takes the argument whatever it looks like, so a leading dash is fine: "--type -5" works.
const std::string& ArgReader::value(const std::string& option) {
  if (done()) throw UsageError("missing value after " + option);
  return args_[next_++];
}

uint64_t parseNumber(const std::string& text, const std::string& option, uint64_t max) {
  // Needs a digit after the prefix. A bare "0x" is therefore read as decimal and rejected at the
  // 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t first = hex ? 2 : 0;
  const uint64_t base = hex ? 16 : 10;
  uint64_t v = 0;
  bool bad = text.size() <= first;
  for (size_t i = first; i < text.size() && !bad; ++i) {
    const char c = text[i];
    uint64_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint64_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = static_cast<uint64_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = static_cast<uint64_t>(c - 'A' + 10);
    else
      bad = true;
    // Tests before multiplying, so v never wraps. With max 65535 and v 6553, digit 5 passes (65530
    // / 10 = 6553) and digit 6 fails (65529 / 10 = 6552). max must be at least 15, or the
    // subtraction could wrap.
    if (!bad && v > (max - digit) / base) bad = true;
    if (!bad) v = v * base + digit;
  }
  if (bad) throw UsageError("bad number for " + option + ": '" + text + "'");
  return v;
}

uint64_t parseBytes(const std::string& text, const std::string& option) {
  uint64_t unit = 1;
  std::string digits = text;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K': case 'k': unit = uint64_t{1} << 10; break;
      case 'M': case 'm': unit = uint64_t{1} << 20; break;
      case 'G': case 'g': unit = uint64_t{1} << 30; break;
      default: break;
    }
    if (unit != 1) digits.pop_back();
  }
  // Dividing the limit by the unit keeps the product within 64 bits. "2K" gives 2 * 1024 = 2048;
  // "K" alone leaves an empty text, which parseNumber rejects.
  return parseNumber(digits, option, UINT64_MAX / unit) * unit;
}

// Accepts -32768 to 65535, so a 16-bit type can be written signed or unsigned: "65535" and "-1"
// both give -1.
int16_t parseType(const std::string& text, const std::string& option) {
  if (!text.empty() && text[0] == '-') {
    const uint64_t magnitude = parseNumber(text.substr(1), option, 32768);
    return static_cast<int16_t>(-static_cast<int32_t>(magnitude));
  }
  return static_cast<int16_t>(static_cast<uint16_t>(parseNumber(text, option, 65535)));
}

void unknownOption(const std::string& option) { throw UsageError("unknown option " + option); }

// True means the option and its value were consumed. False leaves the reader untouched, and the
// caller must deal with `arg`.
bool readCommonOption(ArgReader& reader, const std::string& arg, unsigned groups,
                      CommonOptions& options) {
  if (groups & kInputOptions) {
    if (arg == "--type") {
      options.type = parseType(reader.value(arg), arg);
      return true;
    }
    if (arg == "--offset") {
      options.offset = static_cast<uint32_t>(parseNumber(reader.value(arg), arg, UINT32_MAX));
      return true;
    }
    if (arg == "--filter") {
      options.filter = reader.value(arg);
      return true;
    }
  }
  if (groups & kLimitOptions) {
    dibread::Limits& limits = options.limits;
    uint64_t* limit = arg == "--max-pixels"        ? &limits.maxPixels
                      : arg == "--max-file-pixels" ? &limits.maxFilePixels
                      : arg == "--max-images"      ? &limits.maxImages
                      : arg == "--max-lines" && (groups & kLineLimitOption) ? &limits.maxLines
                                                   : nullptr;
    if (limit) {
      *limit = parseNumber(reader.value(arg), arg, UINT64_MAX);
      // The pointer tells which limit was set. Zero is refused for lines only; the other limits
      // accept it.
      if (limit == &limits.maxLines && *limit == 0) throw UsageError(arg + " needs at least 1");
      return true;
    }
  }
  return false;
}

std::string commonOptionsHelp(unsigned groups) {
  std::string help;
  if (groups & kInputOptions)
    help +=
        "    --type N           the file-type identifier (default: told from the content)\n"
        "    --offset N         hand the file over positioned at byte N (default 0, or\n"
        "                       22 for a detected placeable metafile)\n"
        "    --filter PATH      the filter library (default: " DIBHOST_FILTER_DEFAULT ")\n";
  if (groups & kLimitOptions) {
    // A fresh Limits supplies the numbers shown, so the help follows its defaults.
    const dibread::Limits defaults;
    help += "    --max-pixels N     the most pixels of one image (default " +
            std::to_string(defaults.maxPixels) +
            ")\n"
            "    --max-file-pixels N\n"
            "                       the most pixels of all images of a file together\n"
            "                       (default " +
            std::to_string(defaults.maxFilePixels) +
            ")\n"
            "    --max-images N     the most images of a file (default " +
            std::to_string(defaults.maxImages) + ")\n";
    if (groups & kLineLimitOption)
      help += "    --max-lines N      the most lines of all images of a file together,\n"
              "                       each image's height counted once (default " +
              std::to_string(defaults.maxLines) + ")\n";
  }
  return help;
}

std::string printable(const std::string& text) {
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8, would be negative and
  // count as control characters.
  auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  if (std::none_of(text.begin(), text.end(), control)) return text;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    // Backslashes are doubled only in a text that has control characters, to keep them apart from
    // the escapes. A newline becomes \x0a.
    if (c == '\\') {
      shown += "\\\\";
    } else if (control(c)) {
      const auto b = static_cast<unsigned char>(c);
      shown += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
    } else {
      shown += c;
    }
  }
  return shown;
}

void printError(const std::string& message) {
  std::cerr << "dibhost: " << printable(message) << '\n';
}

// The reason for a failure is already printed when null comes back, so callers need not report it
// again.
std::unique_ptr<dibread::FilterLibrary> loadFilter(const std::optional<std::string>& path) {
  std::string error;
  auto library = dibread::FilterLibrary::load(path.value_or(dibread::defaultFilterPath()), error);
  if (!library) printError(error);
  return library;
}

std::unique_ptr<dibread::DiskFile> openInput(const std::string& path) {
  std::string error;
  auto file = dibread::DiskFile::open(path, error);
  if (!file) printError(path + ": " + error);
  return file;
}

}  // namespace dibhost
