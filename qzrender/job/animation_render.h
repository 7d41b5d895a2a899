// The frames of an animation rendered in one process, each written as a
// still render of the frame's state writes its image (so a frame equals a
// run of that frame alone byte for byte), or all of them to a movie as the
// 8-bit bytes those images would hold (movie_writer.h): the network loaded
// once and given each frame's values, reloaded only where a connection
// changes. The one path that qzrender's command line and qzexplore's render
// dialog take.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "animation.h"
#include "image_writer.h"
#include "render_settings.h"
#include "scene.h"

namespace qzrender {

struct AnimationRender {
  std::string output;    // a name with a number field, "frames/f.%04d.png", or a movie's, "zoom.mp4"
  std::string shownName; // the output as the summary names it
  RenderSettings render;
  bool regionGiven = false;
  ImageMetadata metadata;               // the scene and shader; each frame adds its parameters and sample count
  int rootMember = 0;                   // the member rendered of a struct result
  int firstFrame = -1, lastFrame = -1;  // -1: the animation's first or last
  bool resume = false;                  // a frame whose image exists is finished work: skipped (not for a movie)
  int fps = 25, crf = -1;               // a movie's frame rate and quality (-1: the codec's default)
  std::function<void(double)> progress; // the fraction of all frames done, on the calling thread
  std::function<void(const std::string &)> warning; // a warning's text, each once per animation
  const std::atomic<bool> *cancel = nullptr;        // set: stop within a band of rows, write no more frames
  std::vector<std::string> libraries;               // where the image module lies
};

struct AnimationSummary {
  int first = 0, last = 0; // the frames asked for
  int rendered = 0, present = 0;
  // One frame: its image's summary, as renderToFile gives it. Several: "OUT
  // frames A to B (N rendered, M present), WxH, SAMPLING, T threads, S s, R samples/s";
  // a movie: "OUT frames A to B (N frames at F fps), WxH, ...".
  std::string line;
};

// Everything that can be refused before a frame renders: the frame range,
// a movie's output (checkMovieOutput: ffmpeg, the container, size and rate),
// the animation against the scene (every key applied, and the network of
// each loaded, so that the plug-ins accept it), and every frame's depth at
// the frame size ("anim.json: frame 8 (...) is deeper than single-precision
// bounds hold for 64x48 pixels"). Throws qzanim::AnimationError or
// qzscene::SceneError. Returns the frames asked for.
std::pair<int, int> checkAnimationRender(const qzscene::Scene &scene, int root, const qzanim::Animation &animation,
                                         const AnimationRender &request);

// Checks (as above), then renders the frames in order into their numbered
// images, each through a temporary file renamed into place when complete,
// or into the movie, which takes its name once ffmpeg has ended well.
// Throws as renderToFile does (RenderCancelled once cancelled); the frames
// written before stay, a movie leaves nothing.
AnimationSummary renderAnimation(const qzscene::Scene &scene, int root, const qzanim::Animation &animation,
                                 const AnimationRender &request);

} // namespace qzrender
