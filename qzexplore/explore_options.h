// qzexplore's command line.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace qzexplore {

struct ExploreOptions {
  std::string scene;
  std::string bind = "127.0.0.1";
  int port = 8080; // 0: any free port
  int threads = 1;
  std::string shader;       // empty: the scene's last instance
  std::string viewInstance; // empty: the only one with a view
  std::vector<std::string> libraryFolders;
  std::vector<std::string> includeFolders;
  bool help = false;
};

class ExploreOptionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// `defaultThreads` is what -t defaults to (every core).
ExploreOptions parseExploreOptions(const std::vector<std::string> &arguments, int defaultThreads);

const char *exploreUsage();

} // namespace qzexplore
