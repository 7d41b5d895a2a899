// A render killed outright (SIGKILL, as a scheduler ends a task at its time
// limit or on preemption) at any moment leaves either no image or the whole
// image, and never a temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "image_file.h"
#include "qzrender_run.h"
#include "scene_folder.h"

namespace {

using namespace qztest;
namespace fs = std::filesystem;

std::vector<std::string> renderArguments(const std::string &output) {
  return {
      std::string(QZ_EXAMPLES_DIR) + "/full_view_ramp.mi", "-o", output, "--res", "384", "384", "-t", "2", "--quiet"};
}

pid_t startRender(const std::string &output) { return startQzrender(renderArguments(output)); }

TEST(KilledRender, LeavesTheWholeImageOrNone) {
  SceneFolder folder;
  // The complete image, and how long one run takes.
  const std::string reference = folder.file("reference.exr");
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = runQzrender(renderArguments(reference));
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const auto runTime = std::chrono::steady_clock::now() - start;
  const std::vector<float> pixels = readImageFile(reference).pixels;

  std::random_device seeds;
  const unsigned seed = seeds();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
  for (int attempt = 0; attempt < 12; ++attempt) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", attempt " + std::to_string(attempt));
    const std::string target = folder.file("out.exr");
    fs::remove(target);
    // Every other time over an existing image, which must then stay whole.
    if (attempt % 2)
      fs::copy_file(reference, target);
    const pid_t pid = startRender(target);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    EXPECT_EQ(folder.listing(), fs::exists(target) ? "out.exr reference.exr" : "reference.exr");
    if (fs::exists(target)) {
      EXPECT_TRUE(readImageFile(target).pixels == pixels);
    }
  }
}

} // namespace
