// What qzrender asks of the operating system, in UTF-8 on every platform:
// POSIX in platform_posix.cpp, Windows in platform_win32.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qzrender {

// The arguments after the program's name. On Windows they are taken from
// the wide command line, so that any file name arrives whole.
std::vector<std::string> commandLineArguments(int argc, char **argv);

// The variable's value, or "" when unset.
std::string environmentVariable(const char *name);

// The running executable's own path; empty if the system cannot tell.
std::filesystem::path executablePath();

bool standardErrorIsTerminal();

} // namespace qzrender
