// dibhost: the reference host. The first argument names the subcommand; each
// subcommand registers itself (command.h).
#include <iostream>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "dibfilter/version.h"
#include "tools/dibhost/cli.h"
#include "tools/dibhost/command.h"

namespace {

void printHelp(std::ostream& out) {
  out << "usage: dibhost COMMAND [options] ...\n"
         "       dibhost --help\n"
         "       dibhost --version\n\n";
  for (const dibhost::Command& c : dibhost::commands())
    out << "dibhost " << c.synopsis << "\n" << c.help << "\n";
}

// Null when no registered command has this name, which main turns into a usage error.
const dibhost::Command* find(const std::string& name) {
  for (const dibhost::Command& c : dibhost::commands())
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Output is compared byte for byte with other hosts': no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // Leaves out the program name; with argc 0 there is none, and the range stays empty instead of
  // starting beyond its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    dibhost::printError("no command given (see dibhost --help)");
    return dibhost::kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printHelp(std::cout);
    return dibhost::kExitOk;
  }
  if (args[0] == "--version") {
    std::cout << "dibhost " DIBF_VERSION_STRING "\n";
    return dibhost::kExitOk;
  }
  const dibhost::Command* command = find(args[0]);
  if (!command) {
    dibhost::printError("unknown command " + args[0] + " (see dibhost --help)");
    return dibhost::kExitUsage;
  }
  // args is not empty here, so a command given alone yields an empty span.
  const std::span<const std::string> rest(args.data() + 1, args.size() - 1);
  // Help is looked for before the command runs, so it is printed even when other arguments are
  // wrong.
  for (const std::string& a : rest) {
    // What follows "--" is left to the command: in "-- -h" the -h does not ask for help.
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::cout << "usage: dibhost " << command->synopsis << "\n" << command->help;
      return dibhost::kExitOk;
    }
  }
  try {
    return command->run(rest);
  } catch (const dibhost::UsageError& e) {
    // The command's name goes in front, since the exception's text alone does not tell which
    // command refused.
    dibhost::printError(std::string(command->name) + ": " + e.what() + " (see dibhost --help)");
    return dibhost::kExitUsage;
  }
}
