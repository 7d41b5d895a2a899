/*
 * Turns qzexplore's arguments into ExploreOptions through qzrender's CommandLine, which calls back
 * for each option, flag and positional argument as it meets them, and each callback writes one
 * field. Numeric options pass through wholeNumber, and every refusal, whether from CommandLine or
 * from these callbacks, leaves as ExploreOptionError. The usage text is kept beside the parser so
 * the two list the same options.
 */
#include "explore_options.h"

#include <functional>

#include "command_line.h"
#include "numbers.h"
#include "options.h"
#include "scene_error.h"

namespace qzexplore {
namespace {

// Reads `text` as a whole number within low to high inclusive, naming `option` in either refusal;
// for example "--port 70000" gives "--port: 70000 is outside 0 to 65535", while "--port x" quotes
// the text through shownText.
int wholeNumber(const std::string &option, const std::string &text, int low, int high) {
  int64_t number = 0;
  switch (qzscene::readWholeNumber(text, low, high, &number)) {
  case qzscene::NumberRead::ok:
    break;
  case qzscene::NumberRead::malformed:
    throw ExploreOptionError(option + ": \"" + qzscene::shownText(text) + "\" is not a whole number");
  case qzscene::NumberRead::outOfRange:
    throw ExploreOptionError(option + ": " + text + " is outside " + std::to_string(low) + " to " +
                             std::to_string(high));
  }
  // The number lies within two int bounds, so narrowing it to int cannot overflow.
  return static_cast<int>(number);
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
         "  --shader NAME[.MEMBER] instance to render, or one member of its struct result\n"
         "                         (default: the scene's last instance)\n"
         "  --view-instance NAME   instance whose left, right, bottom and top the map moves\n"
         "                         (default: the only one in the rendered network)\n"
         "  -L DIR                 look for libraries in DIR first (may be repeated)\n"
         "  -I DIR                 look for $include files in DIR first (may be repeated)\n"
         "  --help\n";
}

ExploreOptions parseExploreOptions(const std::vector<std::string> &all, int defaultThreads) {
  ExploreOptions options;
  // Set before parsing so that a later -t replaces it.
  options.threads = defaultThreads;
  // Every refusal CommandLine itself raises, such as an unknown option or a missing value, becomes
  // an ExploreOptionError like the ones below.
  qzrender::CommandLine line("qzexplore", [](const std::string &message) { throw ExploreOptionError(message); });
  auto one = [&](const std::string &name, std::function<void(const std::string &)> take) {
    // Copies `take` into the callback, since `one` returns before the parse calls it; values[0] is
    // the option's single value.
    line.option(name, 1, [take](const std::vector<std::string> &values) { take(values[0]); });
  };
  one("--port", [&](const std::string &value) { options.port = wholeNumber("--port", value, 0, 65535); });
  one("--bind", [&](const std::string &value) { options.bind = value; });
  one("-t", [&](const std::string &value) { options.threads = wholeNumber("-t", value, 1, qzrender::kMaxThreads); });
  one("--shader", [&](const std::string &value) { options.shader = value; });
  one("--view-instance", [&](const std::string &value) { options.viewInstance = value; });
  // Repeated -L and -I keep their order of appearance.
  one("-L", [&](const std::string &value) { options.libraryFolders.push_back(value); });
  one("-I", [&](const std::string &value) { options.includeFolders.push_back(value); });
  line.flag("-h,--help", [&] { options.help = true; });
  line.positional([&](const std::string &argument) {
    // A second positional argument is refused, naming both.
    if (!options.scene.empty())
      throw ExploreOptionError("more than one scene file: \"" + qzscene::shownText(options.scene) + "\" and \"" +
                               qzscene::shownText(argument) + "\"");
    options.scene = argument;
  });
  line.parse(all);
  // --help alone is accepted without a scene.
  if (!options.help && options.scene.empty())
    throw ExploreOptionError("no scene file given (see qzexplore --help)");
  return options;
}

} // namespace qzexplore
