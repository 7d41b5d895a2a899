/*
 * Runs qzrender or another program through the shell with its output streams redirected to
 * temporary files, then reads and removes those files to return the exit code and both streams.
 * Every argument and environment setting is shell-quoted, so spaces and quotes reach the program
 * unchanged. startQzrender instead spawns qzrender directly and returns its process id at once.
 * testShaderFolders supplies the -L and -I options that point test scenes at the test shaders.
 */
#include "qzrender_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "take_file.h"

#include "shell_quoted.h"

// The POSIX process environment, handed unchanged to the spawned qzrender.
extern char **environ;

namespace qztest {
namespace {

using qzrender::shellQuoted;

} // namespace

RunResult runQzrender(const std::vector<std::string> &arguments, const std::vector<std::string> &environment) {
  return runProgram(QZRENDER_EXE, arguments, environment);
}

RunResult runProgram(const std::string &executable, const std::vector<std::string> &arguments,
                     const std::vector<std::string> &environment) {
  namespace fs = std::filesystem;
  // Counts the runs of this process; together with the process id it gives each run its own pair
  // of capture files, such as qzrender-run-4242-1.out and then qzrender-run-4242-2.out.
  static int runs = 0;
  const fs::path stem =
      fs::temp_directory_path() / ("qzrender-run-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
  // The env prefix applies the NAME=VALUE settings to this one command without touching the test
  // process's own environment.
  std::string command = environment.empty() ? "" : "env ";
  for (const std::string &setting : environment)
    command.append(shellQuoted(setting)).append(" ");
  command.append(shellQuoted(executable));
  for (const std::string &argument : arguments)
    command.append(" ").append(shellQuoted(argument));
  // Standard input comes from /dev/null, so a program that reads it gets end of file at once
  // instead of waiting.
  command.append(" </dev/null >").append(shellQuoted(stem.string() + ".out"));
  command.append(" 2>").append(shellQuoted(stem.string() + ".err"));
  const int status = std::system(command.c_str());
  RunResult result;
  // A process killed by a signal reports 128 plus the signal number, as shells do: signal 9 gives
  // 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.standardOutput = takeFile(stem.string() + ".out");
  result.standardError = takeFile(stem.string() + ".err");
  return result;
}

int startQzrender(const std::vector<std::string> &arguments) {
  std::vector<std::string> all{QZRENDER_EXE};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &argument : all)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, which is why strerror is given
  // `error`.
  const int error = posix_spawn(&pid, QZRENDER_EXE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    throw std::runtime_error(std::string("cannot start qzrender: ") + std::strerror(error));
  return pid;
}

std::vector<std::string> testShaderFolders() { return {"-L", QZ_TEST_SHADERS_DIR, "-I", QZ_TEST_SCENES_DIR}; }

} // namespace qztest
