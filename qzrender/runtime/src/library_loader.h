// Opening plug-in libraries and finding their entries: dlopen on POSIX
// (library_loader_dlfcn.cpp), LoadLibraryW on Windows
// (library_loader_win32.cpp). Paths are UTF-8 on every platform.
#pragma once

#include <string>

namespace qzhost {

// The library's handle, or null with *error saying why.
void *openLibrary(const std::string &path, std::string *error);
// The address of an exported name, or null.
void *librarySymbol(void *library, const std::string &name);
void closeLibrary(void *library);

} // namespace qzhost
