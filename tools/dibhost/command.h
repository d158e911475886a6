// dibhost: its subcommands. Each lives in a file of its own (command_*.cpp,
// built into the program) and registers itself from a static initializer:
//
//   namespace {
//   int run(std::span<const std::string> args) { ... }
//   const bool kRegistered = dibhost::registerCommand(
//       {"info", "info FILE...", "  prints ...\n", &run});
//   }  // namespace
//
// main.cpp dispatches on the first argument and prints the help of all.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace dibhost {

// Exit statuses shared by the commands.
constexpr int kExitOk = 0;
constexpr int kExitFile = 1;   // a file (or the filter) could not be opened or driven
constexpr int kExitUsage = 2;  // unknown option, bad number, missing argument
constexpr int kExitCheckFailed = 3;

struct Command {
  const char* name;      // "trace"
  const char* synopsis;  // "trace [options] FILE"
  std::string help;      // what it does and its options, lines indented by two
  // Runs with the arguments after the command's name; returns the exit status.
  // Throws UsageError (cli.h) for usage errors.
  int (*run)(std::span<const std::string> args);
};

bool registerCommand(const Command& command);
// Every registered command, by name.
const std::vector<Command>& commands();

}  // namespace dibhost
