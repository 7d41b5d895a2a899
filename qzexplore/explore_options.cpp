#include "explore_options.h"

#include <charconv>

#include "options.h"
#include "scene_error.h"

namespace qzexplore {
namespace {

int wholeNumber(const std::string &option, const std::string &text, int low, int high) {
  int number = 0;
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end)
    throw ExploreOptionError(option + ": \"" + qzscene::shownText(text) + "\" is not a whole number");
  if (number < low || number > high)
    throw ExploreOptionError(option + ": " + text + " is outside " + std::to_string(low) + " to " +
                             std::to_string(high));
  return number;
}

} // namespace

const char *exploreUsage() {
  return "usage: qzexplore SCENE [options]\n"
         "\n"
         "Serves a page that explores the scene's network in the browser: the view and\n"
         "every parameter, rendered by the plug-ins through qzrender's renderer.\n"
         "\n"
         "  --port N               port to listen on (default 8080; 0 picks a free one)\n"
         "  --bind ADDR            address to listen on (default 127.0.0.1, this machine only)\n"
         "  -t THREADS             rendering threads (default: every core)\n"
         "  --shader NAME          instance to render (default: the scene's last instance)\n"
         "  --view-instance NAME   instance whose left, right, bottom and top the map moves\n"
         "                         (default: the only one in the rendered network)\n"
         "  -L DIR                 look for libraries in DIR first (may be repeated)\n"
         "  -I DIR                 look for $include files in DIR first (may be repeated)\n"
         "  --help\n";
}

ExploreOptions parseExploreOptions(const std::vector<std::string> &all, int defaultThreads) {
  ExploreOptions options;
  options.threads = defaultThreads;
  for (size_t at = 0; at < all.size(); ++at) {
    const std::string &argument = all[at];
    auto value = [&]() -> const std::string & {
      if (at + 1 >= all.size())
        throw ExploreOptionError(argument + ": expects 1 value");
      return all[++at];
    };
    if (argument == "--port") {
      options.port = wholeNumber(argument, value(), 0, 65535);
    } else if (argument == "--bind") {
      options.bind = value();
    } else if (argument == "-t") {
      options.threads = wholeNumber(argument, value(), 1, qzrender::kMaxThreads);
    } else if (argument == "--shader") {
      options.shader = value();
    } else if (argument == "--view-instance") {
      options.viewInstance = value();
    } else if (argument == "-L") {
      options.libraryFolders.push_back(value());
    } else if (argument == "-I") {
      options.includeFolders.push_back(value());
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      throw ExploreOptionError("unknown option \"" + qzscene::shownText(argument) + "\" (see qzexplore --help)");
    } else if (options.scene.empty()) {
      options.scene = argument;
    } else {
      throw ExploreOptionError("more than one scene file: \"" + qzscene::shownText(options.scene) + "\" and \"" +
                               qzscene::shownText(argument) + "\"");
    }
  }
  if (!options.help && options.scene.empty())
    throw ExploreOptionError("no scene file given (see qzexplore --help)");
  return options;
}

} // namespace qzexplore
