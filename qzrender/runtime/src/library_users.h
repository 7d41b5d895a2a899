// The plug-in libraries that the networks of one process hold. Handing a
// library the host's module (miSetModuleHandle) empties its table of host
// functions, which must not happen while one of its shaders runs; so a
// library is handed the module only when no network holds it yet: when the
// process first opens it, or opens it again after the last network that
// held it has gone. Loading and releasing networks on several threads, while
// other networks render, is then safe.
#pragma once

#include <string>

namespace qzhost {

// Opens the library for one more network and hands it `module` if it is
// the only one. Null with *error saying why if it cannot be opened.
void *openLibraryForNetwork(const std::string &path, void *module, std::string *error);
// One network fewer holds the library; the loader may unload it.
void closeLibraryOfNetwork(void *library);

} // namespace qzhost
