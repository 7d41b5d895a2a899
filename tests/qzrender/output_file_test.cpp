// The file writer takes nothing over in the process that uses it: writing,
// over an existing file too (through a hidden name and a rename), installs
// no signal handler; only a program's own call to cleanUpOnSignals does.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "output_file.h"
#include "scene_folder.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::vector<void (*)(int)> handlers() {
  std::vector<void (*)(int)> all;
  for (const int signalNumber : kSignals) {
    struct sigaction now = {};
    sigaction(signalNumber, nullptr, &now);
    all.push_back(now.sa_handler);
  }
  return all;
}

void writeText(const std::string &target, const std::string &text) {
  qzrender::OutputFile output(target);
  std::ofstream(output.temporaryPath()) << text;
  output.commit();
}

TEST(OutputFile, WritingOverAFileInstallsNoSignalHandler) {
  qztest::SceneFolder folder;
  const std::string target = folder.file("out.txt");
  const auto before = handlers();
  writeText(target, "first");
  writeText(target, "second");
  EXPECT_EQ(handlers(), before);
  EXPECT_EQ(folder.listing(), "out.txt");
  std::string text;
  std::ifstream(target) >> text;
  EXPECT_EQ(text, "second");
}

} // namespace
