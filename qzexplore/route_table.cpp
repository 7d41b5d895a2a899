/*
 * Tests one route's pattern against a request path; a prefix route needs the path to go on past
 * the pattern, so "/tile/" matches "/tile/3" but not "/tile/" itself.
 */
#include "route_table.h"

namespace qzexplore {

bool pathMatches(PathMatch match, std::string_view pattern, const std::string &path,
                 const std::function<bool(const std::string &)> &isPageFile) {
  switch (match) {
  case PathMatch::exact:
    return path == pattern;
  case PathMatch::prefix:
    return path.size() > pattern.size() && path.compare(0, pattern.size(), pattern) == 0;
  case PathMatch::pageFile:
    return isPageFile(path);
  }
  return false;
}

} // namespace qzexplore
