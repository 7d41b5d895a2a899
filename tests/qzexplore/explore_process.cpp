#include "explore_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace qztest {

ExploreProcess::ExploreProcess(const std::vector<std::string> &arguments, const std::string &executable) {
  // The counter keeps the error files of several servers in one test process apart.
  static int runs = 0;
  errorFile_ = (std::filesystem::temp_directory_path() /
                ("qzexplore-test-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + ".err"))
                   .string();
  int out[2];
  if (pipe(out) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> all{executable, "--port", "0"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (!std::freopen(errorFile_.c_str(), "w", stderr))
      _exit(127);
    std::vector<char *> argv;
    for (std::string &argument : all)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Without closing the parent's copy of the write end, read would never see end of file when the
  // child exits, and the wait could only end by timeout.
  close(out[1]);
  std::string line;
  pollfd wait{out[0], POLLIN, 0};
  char c = 0;
  // The 30-second timeout applies to each byte, and the loop also ends at a newline or end of
  // file.
  while (poll(&wait, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
    line.push_back(c);
  close(out[0]);
  std::smatch match;
  if (!std::regex_search(line, match, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/$"))) {
    stop(SIGKILL);
    throw std::runtime_error("qzexplore did not start: \"" + line + "\" " + standardError());
  }
  port_ = std::stoi(match[1]);
}

ExploreProcess::~ExploreProcess() {
  if (pid_ > 0)
    stop(SIGTERM);
  std::error_code ignored;
  std::filesystem::remove(errorFile_, ignored);
}

int ExploreProcess::stop(int signal) {
  kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by SIGTERM (15), for example, gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ExploreProcess::standardError() const {
  std::ifstream in(errorFile_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

long threadTicks(pid_t pid, const std::string &name) {
  long ticks = 0;
  std::error_code ignored;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name)
      continue;
    std::ifstream stat(task.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces or parentheses, so fields are taken after the last ')';
    // skipping ") " starts the stream at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2)); // fields from the third on
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) // user and system time
        ticks += std::stol(field);
  }
  return ticks;
}

} // namespace qztest
