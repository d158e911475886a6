/*
 * Runs other decoders as separate processes. PillowPeer keeps one Python script alive and talks to
 * it over two pipes, one line out and one line back, so load is asked before time and the script
 * does its own timing. imageMagickDecode instead starts a fresh process for each picture and times
 * it from outside.
 */
#include "bench/process_peers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace dibbench {

namespace {

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

}  // namespace

PillowPeer::PillowPeer(const std::string& python, const std::string& script) {
  if (!executable(python) || access(script.c_str(), R_OK) != 0) return;
  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // The child gets the pipes as its standard input and output. It must also drop its copy of
  // in[1], or it would hold its own input open and never see the end.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv{const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                          nullptr};
  const int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends; while it held out[1], reading would not end if the script
  // died.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(in[1]);
    close(out[0]);
    return;
  }
  // If a stream or the first answer fails, both streams are closed and cleared but pid_ is kept,
  // so the destructor still collects the child.
  to_ = fdopen(in[1], "w");
  from_ = fdopen(out[0], "r");
  // A first question: does the interpreter have Pillow at all?
  if (!to_ || !from_ || !ask("hello")) {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    to_ = from_ = nullptr;
  }
}

PillowPeer::~PillowPeer() {
  // Closing must come before waitpid, which would otherwise wait for a script still waiting for
  // input.
  if (to_) std::fclose(to_);  // its end of input: the script ends
  if (from_) std::fclose(from_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::optional<std::string> PillowPeer::ask(const std::string& line) {
  // Without the flush the question could stay in the buffer while both sides wait.
  if (std::fputs((line + "\n").c_str(), to_) == EOF || std::fflush(to_) != 0) return std::nullopt;
  char answer[256];
  if (!std::fgets(answer, sizeof answer, from_)) return std::nullopt;
  std::string a = answer;
  while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
  return a;
}

bool PillowPeer::load(const std::string& path, const char* kind) {
  if (!running()) return false;
  const std::optional<std::string> a = ask("load " + path + " " + kind);
  return a && *a == "ok";
}

std::optional<double> PillowPeer::time(int runs) {
  if (!running()) return std::nullopt;
  const std::optional<std::string> a = ask("time " + std::to_string(runs));
  // An empty answer or one beginning with "no" means there is no time to report.
  if (!a || a->empty() || a->rfind("no", 0) == 0) return std::nullopt;
  return std::atof(a->c_str());
}

std::string imageMagickCommand() {
  // The programs themselves, not whatever a directory early on PATH calls
  // `convert`.
  for (const char* p : {"/usr/bin/convert-im6.q16", "/usr/bin/magick", "/usr/bin/convert-im7"})
    if (executable(p)) return p;
  return "";
}

std::optional<double> imageMagickDecode(const std::string& command, const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv points into these strings, so they must live, unchanged, until the spawn.
  std::vector<std::string> args{command, path, "-depth", "8", "rgb:/dev/null"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The clock covers process start and exit as well as the decoding.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, command.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return std::nullopt;
  const auto end = std::chrono::steady_clock::now();
  // A signal or a non-zero exit gives no time, so a failed decode is not taken for a fast one.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace dibbench
