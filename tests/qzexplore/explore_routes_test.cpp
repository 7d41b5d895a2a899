// The server's route table against every documented request: each answered
// with the right method, 405 (naming the methods it takes) with another,
// 404 for a path of none; a failure of the server's own 5xx, not the page's
// 4xx; and work refused to another site's page.
#include <httplib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "explore_process.h"
#include "scene_folder.h"

namespace {

using qztest::ExploreProcess;

const std::string kFullView = QZ_EXAMPLES_DIR "/full_view_ramp.mi";

const std::string kTwoKeys = R"({"qzfractal_animation": 1, "keys": [
  {"frame": 0, "view": [-2.25, 0.75, -1.125, 1.125]}, {"frame": 4, "view": [-1, 0, -0.5, 0.5]}]})";

httplib::Result ask(int port, const std::string &method, const std::string &target, const std::string &body = "",
                    const httplib::Headers &headers = {}) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  if (method == "GET")
    return client.Get(target.c_str(), headers);
  if (method == "POST")
    return client.Post(target.c_str(), headers, body, "application/json");
  if (method == "PUT")
    return client.Put(target.c_str(), headers, body, "application/json");
  return client.Delete(target.c_str(), headers);
}

// Every request of docs/explore.md's table, as the page sends it.
struct Documented {
  std::string method, target, body;
  std::string allowed; // the methods its path takes
};

const std::vector<Documented> &documentedRequests() {
  static const std::vector<Documented> requests = {
      {"GET", "/", "", "GET, HEAD"},
      {"GET", "/explore.js", "", "GET, HEAD"},
      {"GET", "/scene.json", "", "GET, HEAD"},
      {"GET", "/tile/9/-3/-2.png?size=32", "", "GET, HEAD"},
      {"GET", "/scalars/9/-3/-2.bin?size=256", "", "GET, HEAD"},
      {"GET", "/histogram?source=fractal&view=-2,1,-1,1&width=32&height=24&bins=16", "", "GET, HEAD"},
      {"GET", "/readout?view=-2,1,-1,1&width=32&height=24&x=3&y=4", "", "GET, HEAD"},
      {"GET", "/check?p=ramp.limit1%3D0.01", "", "GET, HEAD"},
      {"GET", "/scene.mi?view=-2,1,-1,1&width=32", "", "GET, HEAD"},
      {"POST", "/render?view=-2,1,-1,1&a=--res&a=16&a=12&s=routes", "", "POST"},
      {"GET", "/render/1", "", "GET, HEAD, DELETE"},
      {"DELETE", "/render/1", "", "GET, HEAD, DELETE"},
      {"POST", "/animation/state?frame=2", kTwoKeys, "POST"},
      {"POST", "/animation/frame.png?frame=2&width=16&height=10&s=routes", kTwoKeys, "POST"},
      {"POST", "/animation.json", kTwoKeys, "POST"},
  };
  return requests;
}

TEST(ExploreRoutes, AnswersEveryDocumentedRequestAndRefusesOtherMethods) {
  ExploreProcess server({kFullView, "-t", "2"});
  for (const Documented &request : documentedRequests()) {
    SCOPED_TRACE(request.method + " " + request.target);
    const auto answer = ask(server.port(), request.method, request.target, request.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    for (const std::string other : {"GET", "POST", "PUT", "DELETE"}) {
      if (request.allowed.find(other) != std::string::npos)
        continue;
      SCOPED_TRACE(other);
      const auto refused = ask(server.port(), other, request.target, request.body);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 405) << refused->body;
      EXPECT_EQ(refused->get_header_value("Allow"), request.allowed);
    }
  }
  for (const std::string method : {"GET", "POST", "PUT", "DELETE"})
    for (const std::string path : {"/nothing", "/tile/", "/render/", "/animation/other", "/checks"}) {
      SCOPED_TRACE(method + " " + path);
      const auto answer = ask(server.port(), method, path);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 404) << answer->body;
    }
}

// A library that no longer loads (removed since the start) is the server's
// failure: 503 with its message, for every request that loads a network,
// while a mistake in the page's state stays 400.
TEST(ExploreRoutes, AServerFailureIs5xxAndTheClientsMistake4xx) {
  namespace fs = std::filesystem;
  qztest::SceneFolder folder;
  const std::string library = folder.file("qzFractalMandelbrot.so");
  fs::copy_file(QZ_BUILD_DIR "/plugins/qzFractalMandelbrot.so", library);
  std::ifstream in(kFullView);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string link = "link \"qzFractalMandelbrot.so\"";
  ASSERT_NE(text.find(link), std::string::npos);
  text.replace(text.find(link), link.size(), "link \"" + library + "\"");
  const std::string scene = folder.write("scene.mi", text);
  ExploreProcess server({scene, "-t", "2", "-I", QZ_BUILD_DIR "/declarations"});
  fs::remove(library);
  const struct {
    std::string method, target, body;
    int status;
  } cases[] = {
      {"GET", "/tile/9/-3/-2.png?size=32", "", 503},
      {"GET", "/check?p=ramp.limit1%3D0.01", "", 503},
      {"GET", "/histogram?source=fractal&view=-2,1,-1,1&width=32&height=24", "", 503},
      {"GET", "/readout?view=-2,1,-1,1&width=32&height=24&x=3&y=4", "", 503},
      {"POST", "/animation/frame.png?frame=2&width=16&height=10", kTwoKeys, 503},
      {"GET", "/check?p=fractal.iterations%3Dabc", "", 400},
      {"GET", "/scene.json", "", 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    const auto answer = ask(server.port(), c.method, c.target, c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    if (c.status == 503) {
      EXPECT_NE(answer->body.find("qzFractalMandelbrot.so"), std::string::npos) << answer->body;
    }
  }
}

// The process's address space in bytes (VmSize), 0 when unknown.
rlim_t addressSpace(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0)
      return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  return 0;
}

// A server the system gives no thread for a request (its address space
// capped just above what it holds, so that no new thread's stack fits)
// answers 503 and goes on once it has them again: the failure is the
// server's, and no reason to end it.
TEST(ExploreRoutes, NoThreadForARequestIs503NotACrash) {
  ExploreProcess server({kFullView, "-t", "2"});
  // The event loop's own memory in place first.
  ASSERT_EQ(ask(server.port(), "GET", "/scene.json")->status, 200);
  rlimit before{};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_AS, nullptr, &before), 0);
  const rlim_t held = addressSpace(server.pid());
  ASSERT_GT(held, 0u);
  const rlimit capped{held + (rlim_t{2} << 20), before.rlim_max};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_AS, &capped, nullptr), 0);
  const auto refused = ask(server.port(), "GET", "/check?p=ramp.limit1%3D0.01");
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_AS, &before, nullptr), 0);
  ASSERT_TRUE(refused) << "the server did not answer";
  EXPECT_EQ(refused->status, 503) << refused->body;
  const auto later = ask(server.port(), "GET", "/check?p=ramp.limit1%3D0.01");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200) << later->body;
}

// What makes the server work is refused to a browser's request for
// another site's page (an image or a script carries no Origin, but says
// whose page it is in Sec-Fetch-Site); the page's own requests, one typed
// in, and following a link to the page itself go on.
TEST(ExploreRoutes, RefusesWorkToOtherSitesPages) {
  ExploreProcess server({kFullView, "-t", "2"});
  const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
  const httplib::Headers crossSite{{"Sec-Fetch-Site", "cross-site"}}, sameSite{{"Sec-Fetch-Site", "same-site"}},
      otherOrigin{{"Origin", "http://attacker.example"}}, ownPage{{"Sec-Fetch-Site", "same-origin"}, {"Origin", own}},
      typed{{"Sec-Fetch-Site", "none"}};
  for (const Documented &request : documentedRequests()) {
    if (request.method == "DELETE")
      continue; // its render is another test's
    const bool work = request.target.rfind("/scene", 0) != 0 && request.target.rfind("/render/", 0) != 0 &&
                      request.target != "/" && request.target != "/explore.js";
    SCOPED_TRACE(request.method + " " + request.target);
    for (const auto &[headers, status] : std::vector<std::pair<httplib::Headers, int>>{{crossSite, work ? 403 : 200},
                                                                                       {sameSite, work ? 403 : 200},
                                                                                       {otherOrigin, 403},
                                                                                       {ownPage, 200},
                                                                                       {typed, 200}}) {
      const auto answer = ask(server.port(), request.method, request.target, request.body, headers);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, status) << headers.begin()->second << ": " << answer->body;
    }
  }
}

} // namespace
