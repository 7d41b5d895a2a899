// An animation of a scene: keys at frame numbers, each holding a whole state
// of the network (the view instance's rectangle, parameter values and
// connections), and the frames between them interpolated. Read from and
// written as JSON (docs/animation.md describes the file):
//
//   {"qzfractal_animation": 1, "view_instance": "fractal",
//    "keys": [{"frame": 0, "view": [-2.5, 1, -1.25, 1.25], "values": {"fractal.iterations": "200"}},
//             {"frame": 99, "view": [-0.75, -0.74, 0.1, 0.11], "ease": "in-out"}]}
//
// A key's frame shows exactly that key's state, bit for bit as --param (and
// the rectangle as the scene or --zoom-to) would set it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "scene.h"
#include "shown_text.h"
#include "view_rectangle.h"

namespace qzanim {

constexpr int kFormatVersion = 1;
constexpr int kMaxFrame = 999999; // frames are numbered 0 to this

// How the segment from a key to the next moves: its fraction of the way at
// time t (0 at the key, 1 at the next): linear t, in t^2, out t(2 - t),
// in-out t^2(3 - 2t); hold stays on the key's state until the next key.
enum class Ease { Linear, In, Out, InOut, Hold };

// "linear", "in", "out", "in-out", "hold": the file's names.
const char *easeName(Ease ease);

struct Key {
  int frame = 0;
  std::optional<qzscene::ViewRectangle> view; // absent: the scene's own rectangle
  // "INSTANCE.PARAM" -> the value's text as --param reads it, in file order.
  std::vector<std::pair<std::string, std::string>> values;
  // "INSTANCE.PARAM" -> the instance whose result it reads.
  std::vector<std::pair<std::string, std::string>> connections;
  Ease ease = Ease::Linear; // of the segment that starts here
};

struct Animation {
  std::string shownName;    // the file as messages name it
  std::string viewInstance; // empty: the network's only view instance
  std::vector<Key> keys;    // one or more, frames strictly increasing
};

// A malformed file, or a frame outside the animation: the message names the
// file, the key and the field, "anim.json: key 2 (frame 40): \"values\": ...".
// Its text is escaped as qzscene::printableText escapes it.
class AnimationError : public std::runtime_error {
public:
  explicit AnimationError(const std::string &message) : std::runtime_error(qzscene::printableText(message)) {}
};

// Reads the file's text (at most 16 MiB); the scene is not consulted, so an
// unknown instance or parameter is found by applyFrame/checkAnimation.
Animation readAnimation(const std::string &text, const std::string &shownName);

int firstFrame(const Animation &animation);
int lastFrame(const Animation &animation);

// The instance whose rectangle the animation moves, or -1 when no key gives
// a view. Throws qzscene::SceneError as --view-instance would.
int animatedViewInstance(const qzscene::Scene &scene, int root, const Animation &animation);

// The view instance's rectangle at `frame` (which lies in the animation),
// or nothing when no key gives a view. `scene` is the scene as read.
std::optional<qzscene::ViewRectangle> frameView(const qzscene::Scene &scene, int root, const Animation &animation,
                                                int frame);

// Puts frame `frame`'s state into `scene`, which must be the scene as read
// (a parameter no key of the frame's segment names keeps its value there):
// apply each frame to a fresh copy. Throws AnimationError for a frame
// outside the animation, qzscene::SceneError naming the key and field for
// an unknown instance or parameter, a value of the wrong type or a
// connection that does not fit.
void applyFrame(qzscene::Scene &scene, int root, const Animation &animation, int frame);

// Applies every key to a copy of `scene` (so that every mistake the file can
// make against the scene is found before anything renders) and checks that
// the view, where one moves, is a rectangle at every key.
void checkAnimation(const qzscene::Scene &scene, int root, const Animation &animation);

// The first frame whose view is deeper than single-precision bounds hold
// for `width` x `height` pixels (qzscene::scalarsHoldPixels), or -1.
int firstUnresolvedFrame(const qzscene::Scene &scene, int root, const Animation &animation, int width, int height);

// The animation as a file readAnimation reads back to the same animation.
std::string animationText(const Animation &animation);

} // namespace qzanim
