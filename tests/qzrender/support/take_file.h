// A captured output stream's file: its contents, the file removed.
#pragma once

#include <filesystem>
#include <string>

namespace qztest {

std::string takeFile(const std::filesystem::path &path);

} // namespace qztest
