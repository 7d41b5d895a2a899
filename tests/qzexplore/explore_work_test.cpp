// The work a request starts runs on threads of its own kind, bounded and
// cancellable: checks and the render dialog are answered while histograms
// and previews render, and SIGTERM ends the server at once whatever is in
// flight, an encoder that no longer reads included.
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "explore_process.h"
#include "qzrender_run.h"
#include "scene_folder.h"

namespace {

using qztest::ExploreProcess;
using qztest::threadTicks;

const std::string kFullView = QZ_EXAMPLES_DIR "/full_view_ramp.mi";
// Near the set's boundary at the largest budget: seconds a frame.
const std::string kSlowKeys = R"({"qzfractal_animation": 1, "keys": [
  {"frame": 0, "view": [-0.75, -0.734375, 0.109375, 0.125], "values": {"fractal.iterations": "9999"}},
  {"frame": 10, "view": [-0.75, -0.734375, 0.109375, 0.125], "values": {"fractal.iterations": "9998"}}]})";
const std::string kSlowHistogram =
    "/histogram?source=fractal&view=-0.75,-0.734375,0.109375,0.125&width=2048&height=2048&p=fractal.iterations%3D9999";

// Waits until the server's threads of `name` have worked (up to 30 s).
bool seenWorking(pid_t pid, const std::string &name) {
  for (int i = 0; i < 3000; ++i) {
    if (threadTicks(pid, name) >= 3)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A request sent from a thread of its own; its status once answered (0 for
// none, -1 while waiting).
struct Pending {
  std::atomic<int> status{-1};
  std::thread thread;
  void start(int port, const std::string &method, const std::string &target, const std::string &body = "") {
    thread = std::thread([this, port, method, target, body] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(300, 0);
      const auto answer =
          method == "GET" ? client.Get(target.c_str()) : client.Post(target.c_str(), body, "application/json");
      status = answer ? answer->status : 0;
    });
  }
};

TEST(ExploreWork, ChecksAndCancelAnsweredWhileHistogramsAndPreviewsRenderAndSigtermEndsThem) {
  ExploreProcess server({kFullView, "-t", "1"});
  std::vector<Pending> histograms(6), previews(8);
  for (Pending &histogram : histograms)
    histogram.start(server.port(), "GET", kSlowHistogram);
  ASSERT_TRUE(seenWorking(server.pid(), "qzexplore histo"));
  for (size_t i = 0; i < previews.size(); ++i)
    previews[i].start(server.port(), "POST",
                      "/animation/frame.png?frame=" + std::to_string(i) + "&width=640&height=360&s=page" +
                          std::to_string(i % 2),
                      kSlowKeys);
  // The previews render on their own threads, beside the histograms.
  ASSERT_TRUE(seenWorking(server.pid(), "qzexplore prev"));

  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60, 0);
  const auto check = client.Get("/check?p=ramp.limit1%3D0.01");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->status, 200) << check->body;
  const auto render = client.Post("/render?view=-2,1,-1,1&a=--res&a=4096&a=4096", "", "text/plain");
  ASSERT_TRUE(render);
  EXPECT_EQ(render->status, 200) << render->body;
  const auto cancel = client.Delete("/render/1");
  ASSERT_TRUE(cancel);
  EXPECT_NE(cancel->body.find("\"cancelled\""), std::string::npos) << cancel->body;
  // Answered before any histogram: none of them waited for one.
  for (const Pending &histogram : histograms)
    EXPECT_EQ(histogram.status, -1) << "a histogram finished before the checks were answered";
  // Two histograms on their threads and four waiting are the bound: one
  // more is refused at once rather than queued.
  const auto beyond = client.Get(kSlowHistogram.c_str());
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 429) << beyond->body;

  // A render of the dialog in flight too when the signal comes.
  ASSERT_EQ(client.Post("/render?view=-2,1,-1,1&a=--res&a=4096&a=4096", "", "text/plain")->status, 200);
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  const double stopTime = secondsSince(stopping);
  std::printf("SIGTERM with histograms, previews and a render in flight: ended in %.1f ms\n", stopTime * 1e3);
  // A second on a quiet machine; the bound leaves room for a loaded one,
  // far below the minutes a histogram or eight previews would take.
  EXPECT_LT(stopTime, 10.0);
  for (Pending &pending : histograms) {
    pending.thread.join();
    EXPECT_NE(pending.status, 200);
  }
  for (Pending &pending : previews) {
    pending.thread.join();
    EXPECT_NE(pending.status, -1);
  }
}

// Whether a process of group `group` is still alive (not a zombie).
bool groupAlive(pid_t group) {
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long parent = 0, pgrp = 0;
    if (fields >> state >> parent >> pgrp && pgrp == group && state != "Z")
      return true;
  }
  return false;
}

// An encoder that never reads stalls the movie; SIGTERM still ends the
// server at once, and the encoder's process group with it.
TEST(ExploreWork, SigtermEndsAStalledMovieAndItsEncoder) {
  qztest::SceneFolder tools;
  const std::string pidFile = tools.file("encoder.pid");
  const std::string encoder = tools.write("ffmpeg", "#!/bin/sh\necho $$ > " + pidFile + "\nsleep 600\n");
  chmod(encoder.c_str(), 0755);
  setenv("QZ_FFMPEG", encoder.c_str(), 1);
  ExploreProcess server({kFullView, "-t", "2"});
  unsetenv("QZ_FFMPEG");
  httplib::Client client("127.0.0.1", server.port());
  const auto started = client.Post("/render?format=mkv&a=--res&a=320&a=240", kSlowKeys, "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  pid_t group = 0;
  for (int i = 0; i < 3000 && group == 0; ++i) {
    std::ifstream(pidFile) >> group;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(group, 0) << "the encoder did not start";
  // Its frames fill the pipe, and then the writer waits for ever.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_LT(secondsSince(stopping), 10.0);
  bool alive = true;
  for (int i = 0; i < 500 && alive; ++i) {
    alive = groupAlive(group);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(alive) << "the encoder's process group was left running";
  if (alive)
    kill(-group, SIGKILL);
}

// A server that fails to start leaves nothing in the temporary folder.
TEST(ExploreWork, AFailedStartLeavesNoFolder) {
  qztest::SceneFolder temporary, page;
  const auto run = qztest::runProgram(QZEXPLORE_EXE, {kFullView, "--port", "0"},
                                      {"TMPDIR=" + temporary.path(), "QZEXPLORE_PAGE=" + page.path()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.standardError.find("the page is missing"), std::string::npos) << run.standardError;
  EXPECT_EQ(temporary.listing(), "");
}

} // namespace
