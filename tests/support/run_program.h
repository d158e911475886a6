// Test fixtures: a program of the build run to its end, its arguments handed
// over one by one (no shell reads them, so no file name can change what is
// run), its standard output and error kept.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

extern char** environ;

namespace dibtest {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it could not start or did not exit
  std::string out, err;
};

// Starts `program` with `args`, its standard output and error written to
// `outPath` and `errPath` (made or emptied); its process id, or -1 when it
// could not start.
inline pid_t startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::string& outPath, const std::string& errPath) {
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs `program` with `args`, its output and errors written to files in
// `dir` and read back once it has ended.
inline ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& dir) {
  const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
  ProgramRun run;
  const pid_t pid = startProgram(program, args, outPath, errPath);
  if (pid < 0) {
    run.err = "cannot start " + program.string();
    return run;
  }
  int raw = 0;
  pid_t ended;
  do {
    ended = waitpid(pid, &raw, 0);
  } while (ended < 0 && errno == EINTR);
  run.status = ended == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const std::vector<uint8_t> out = readFile(outPath), err = readFile(errPath);
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  return run;
}

}  // namespace dibtest
