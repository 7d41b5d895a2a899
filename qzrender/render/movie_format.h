// What the platforms' movie writers share (movie_writer.cpp): the checks
// that need neither ffmpeg nor the file system, and ffmpeg's command line.
#pragma once

#include <string>
#include <vector>

#include "movie_writer.h"

namespace qzrender {

// "cannot write "OUTPUT": WHY", as every failed output reads.
std::string movieFailure(const std::string &output, const std::string &why);

// Throws std::runtime_error when the name, size, rate, quality or channels
// do not suit the container's codec.
void checkMovieSettings(const MovieSettings &settings);

// ffmpeg's arguments after the program's name: raw frames on its standard
// input, the movie written to the URL `file` ("file:" and a path) in the
// container the output's extension names, whatever the file's own name.
std::vector<std::string> ffmpegArguments(const MovieSettings &settings, const std::string &file);

} // namespace qzrender
