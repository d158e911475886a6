// dibhost: what the commands share: argument reading, numbers, the filter
// and the input file, and the one-line error messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "dibread/filter_library.h"
#include "dibread/file_object.h"
#include "dibread/limits.h"

namespace dibhost {

// A usage error; main prints it as one line and exits with kExitUsage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Walks a command's arguments: options (with their values) and operands.
class ArgReader {
 public:
  explicit ArgReader(std::span<const std::string> args) : args_(args) {}
  bool done() const { return next_ >= args_.size(); }
  // The next argument; `isOption` tells whether it is an option ("-x",
  // "--name"; everything after "--" is an operand).
  const std::string& next(bool& isOption);
  // The value of the option just read; throws when there is none.
  const std::string& value(const std::string& option);

 private:
  std::span<const std::string> args_;
  size_t next_ = 0;
  bool operandsOnly_ = false;
};

// Decimal, or hexadecimal after "0x"; throws UsageError naming `option` when
// the text is not such a number or is above `max`.
uint64_t parseNumber(const std::string& text, const std::string& option, uint64_t max);
// A byte count: such a number, optionally followed by K, M or G (powers of
// 1024).
uint64_t parseBytes(const std::string& text, const std::string& option);
// A file-type identifier: -32768 to 65535, taken as a signed 16-bit value.
int16_t parseType(const std::string& text, const std::string& option);

[[noreturn]] void unknownOption(const std::string& option);

// The options the commands have in common, read by one parser.
struct CommonOptions {
  std::optional<int16_t> type;        // --type N
  std::optional<uint32_t> offset;     // --offset N
  std::optional<std::string> filter;  // --filter PATH
  // --max-pixels N, --max-file-pixels N, --max-images N (the commands that
  // decode whole files); the commands' own limits (--max-scratch) are set
  // here too.
  dibread::Limits limits;
};

// The groups of common options a command takes.
enum CommonGroup : unsigned {
  kInputOptions = 1,  // --type, --offset, --filter
  kLimitOptions = 2,  // --max-pixels, --max-file-pixels, --max-images
  // --max-lines: the lines of a file's images (the trace has a bound of its
  // own by that name: the scan lines it drives).
  kLineLimitOption = 4,
};

// When `arg`, just read from `reader`, is an option of the groups `groups`,
// reads its value into `options` and answers true; false otherwise.
bool readCommonOption(ArgReader& reader, const std::string& arg, unsigned groups,
                      CommonOptions& options);

// The help lines of the common options of `groups`, as the commands print
// their own: two spaces, the option, its description from column 24.
std::string commonOptionsHelp(unsigned groups);

// `text` as it may be shown on a terminal: when it holds control characters
// (bytes below 0x20, and 0x7F) each of them becomes \xHH and each backslash
// \\, so that a file name can neither break a line nor drive the terminal;
// text without them is left as it is.
std::string printable(const std::string& text);

// Prints "dibhost: MESSAGE" on standard error, on one line (printable).
void printError(const std::string& message);

// The filter at `path` (the default one when absent); null after printing
// the reason.
std::unique_ptr<dibread::FilterLibrary> loadFilter(const std::optional<std::string>& path);

// The file at `path`; null after printing "dibhost: PATH: reason".
std::unique_ptr<dibread::DiskFile> openInput(const std::string& path);

}  // namespace dibhost
