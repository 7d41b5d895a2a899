// The server's requests as one table: method and path to the handler that
// answers and the threads it runs on. The table is read in one place
// (findRoute), so that what a path is, which methods it takes and where its
// work runs cannot disagree between two readings of the path.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qzexplore {

// Where a request's work runs. Each kind of work has threads of its own,
// so that none holds up another: a histogram never delays a check or a
// render dialog's Cancel.
enum class Pool {
  eventLoop, // answered at once on the event loop: nothing that waits
  tiles,     // the tile queue
  checks,    // the page's checks and animation states: quick, never behind a render
  renders,   // the render dialog's start and Cancel, which waits for the render to stop
  histograms,
  readouts,
  previews, // animation preview frames
};

enum class PathMatch {
  exact,    // the path is `path`
  prefix,   // the path starts with `path` and goes on
  pageFile, // a file of the page's folder (`path` unused)
};

template <typename Handler> struct Route {
  std::string_view method;
  PathMatch match;
  std::string_view path;
  Pool pool;
  // Work that costs the server (renders, checks, networks loaded): refused
  // to another site's page, which could otherwise start it from the
  // user's browser.
  bool doesWork;
  Handler handler;
};

struct RouteFound {
  int index = -1;      // the route that answers, or -1
  std::string allowed; // when none: the methods the path takes ("GET, HEAD"), empty for an unknown path
};

bool pathMatches(PathMatch match, std::string_view pattern, const std::string &path,
                 const std::function<bool(const std::string &)> &isPageFile);

// The route for `method` and `path` (HEAD as GET); when there is none,
// the methods the path takes (405) or none (404).
template <typename Handler>
RouteFound findRoute(const std::vector<Route<Handler>> &routes, const std::string &method, const std::string &path,
                     const std::function<bool(const std::string &)> &isPageFile) {
  RouteFound found;
  const std::string_view asked = method == "HEAD" ? std::string_view("GET") : std::string_view(method);
  for (size_t i = 0; i < routes.size(); ++i) {
    if (!pathMatches(routes[i].match, routes[i].path, path, isPageFile))
      continue;
    if (routes[i].method == asked) {
      found.index = static_cast<int>(i);
      return found;
    }
    const std::string name(routes[i].method);
    if (found.allowed.find(name) == std::string::npos)
      found.allowed += (found.allowed.empty() ? "" : ", ") + name + (name == "GET" ? ", HEAD" : "");
  }
  return found;
}

} // namespace qzexplore
