// qzexplore: serves a page for exploring a scene's network in the browser.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "explore_options.h"
#include "explore_server.h"
#include "network_builder.h"
#include "page_folder.h"
#include "qzhost/messages.h"
#include "shown_text.h"
#include "signal_cleanup.h"

namespace {

using namespace qzexplore;

constexpr int kFailure = 1;
constexpr int kUsage = 2;

int run(const ExploreOptions &options) {
  const qzrender::SceneSource source{options.scene, options.libraryFolders, options.includeFolders, {}, options.shader};
  const ExploreScene explore = loadExploreScene(source, options.viewInstance);
  // Once now, so that a library or declaration that does not load fails
  // here with qzrender's message rather than in every tile.
  qzscene::loadNetwork(explore.scene, explore.root, explore.rootMember);

  // QZEXPLORE_PAGE serves the page from another folder: for working on the
  // page, and for the tests, which give it folders of their own.
  const char *pageOverride = std::getenv("QZEXPLORE_PAGE");
  const std::string page = pageOverride && *pageOverride ? std::string(pageOverride) : pageFolder();
  if (page.empty())
    throw std::runtime_error("cannot find the page (share/qzfractal/explore beside the program)");

  // Ctrl-C and SIGTERM reach one thread, which stops the server; every
  // other thread (the server's included) starts with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Each movie's encoder process group is then watched by its writer, so
  // that a crash, or the stop below that leaves a render behind, kills it.
  // (SIGINT and SIGTERM, blocked, go to the waiter instead.)
  qzrender::cleanUpOnSignals();
  // The time zone, read once before any thread starts: the HTTP library's
  // dates and the renders' time stamps would otherwise read it first from
  // two threads, under a lock of the C library's own that ThreadSanitizer
  // cannot see.
  tzset();

  ExploreServer server(options, explore, page);
  const int port = server.bind();
  const std::string host = options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
  std::printf("qzexplore: serving %s on http://%s:%d/\n", qzscene::printableText(options.scene).c_str(), host.c_str(),
              port);
  std::fflush(stdout);

  std::thread waiter([&] {
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    server.stop();
  });
  server.serve();
  if (server.rendering()) {
    // Stopping the render would wait for its band of rows: leave it, and
    // its folder, behind now, with the encoder's process group and the
    // pending files its writers watch ended (no destructor does that here).
    qzrender::cleanUpNow();
    std::error_code ignored;
    std::filesystem::remove_all(server.renderFolder(), ignored);
    std::fprintf(stderr, "qzexplore: stopped; the render in progress was abandoned\n");
    std::_Exit(0);
  }
  // Only the waiter stops the server: it has returned by now.
  waiter.join();
  std::fprintf(stderr, "qzexplore: stopped\n");
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  ExploreOptions options;
  try {
    const unsigned cores = std::thread::hardware_concurrency();
    options = parseExploreOptions(std::vector<std::string>(argv + 1, argv + argc), cores ? static_cast<int>(cores) : 1);
  } catch (const ExploreOptionError &error) {
    std::fprintf(stderr, "qzexplore: error: %s\n", qzscene::printableText(error.what()).c_str());
    return kUsage;
  }
  if (options.help) {
    std::fputs(exploreUsage(), stdout);
    return 0;
  }
  try {
    return run(options);
  } catch (const qzscene::SceneError &error) {
    std::fprintf(stderr, "%s\n", qzscene::printableText(error.what()).c_str());
    return error.fromCommandLine() ? kUsage : kFailure;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "qzexplore: error: %s\n", qzscene::printableText(error.what()).c_str());
    return kFailure;
  }
}
