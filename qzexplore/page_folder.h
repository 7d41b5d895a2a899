// Where the page lies, found from where the executable lies: installed,
// <prefix>/bin/qzexplore finds <prefix>/share/qzfractal/explore; in a build
// tree, <build>/bin/qzexplore finds <build>/explore. A moved copy of the
// installed tree finds its own.
#pragma once

#include <string>

namespace qzexplore {

// Empty when neither exists.
std::string pageFolder();

} // namespace qzexplore
