/*
 * Turns a zoom request into a two-key animation. zoomFrame mixes the view linearly by frame index
 * over frames - 1 steps. firstUnresolvedFrame walks every frame to find the first whose float
 * bounds cannot tell the pixels apart. zoomAnimation checks that the starting view is ordered and
 * that no frame is too deep before building the keys. It adds iteration values to both keys only
 * when asked, and only if the view's shader has an integer parameter named iterations.
 */
#include "zoom.h"

#include "interpolation.h"
#include "network_builder.h"
#include "scene_error.h"

namespace qzrender {
namespace {

// Strict comparisons, so a rectangle of zero width or height also fails.
bool ordered(const qzscene::ViewRectangle &view) { return view.left < view.right && view.bottom < view.top; }

std::string describe(const qzscene::ViewRectangle &view) {
  // Four %.9g values fit well within 160 bytes, and snprintf truncates rather than overruns in any
  // case.
  char text[160];
  std::snprintf(text, sizeof text, "%.9g %.9g %.9g %.9g", view.left, view.right, view.bottom, view.top);
  return text;
}

} // namespace

qzscene::ViewRectangle zoomFrame(const qzscene::ViewRectangle &from, const qzscene::ViewRectangle &to, int frames,
                                 int frame) {
  return qzanim::mixView(from, to, {frame, frames - 1, qzanim::Ease::Linear});
}

int zoomIterations(int from, int to, int frames, int frame) {
  // With one frame there are no steps to divide over, so the starting budget is returned as it is.
  if (frames <= 1)
    return from;
  return qzanim::mixInteger(from, to, {frame, frames - 1, qzanim::Ease::Linear});
}

int firstUnresolvedFrame(const qzscene::ViewRectangle &from, const qzscene::ViewRectangle &to, int frames, int width,
                         int height) {
  for (int frame = 0; frame < frames; ++frame) {
    const qzscene::ViewRectangle view = zoomFrame(from, to, frames, frame);
    // The difference is taken in double so that large float bounds lose nothing. A view 1.0 wide
    // over 1920 pixels gives a pixel width of about 5.2e-4.
    const double pixelWidth = (static_cast<double>(view.right) - view.left) / width;
    const double pixelHeight = (static_cast<double>(view.top) - view.bottom) / height;
    if (!qzscene::scalarsHoldPixels(view, pixelWidth, pixelHeight))
      return frame;
  }
  // Also returned when frames is zero or less, since the loop never runs.
  return -1;
}

qzanim::Animation zoomAnimation(const qzscene::Scene &scene, int root, const ZoomSettings &zoom, int width,
                                int height) {
  using qzscene::SceneError;
  const int view = qzscene::findViewInstance(scene, root, zoom.viewInstance, "--view-instance");
  const qzscene::ViewRectangle from = qzscene::viewRectangle(scene, view);
  const std::string &name = scene.instances[view].name;
  if (!ordered(from))
    throw SceneError(scene.instances[view].location, "the view of \"" + name + "\" (" + describe(from) +
                                                         ") must have left < right and bottom < top for a zoom");
  // The depth check runs before anything is built, so the error names the first frame that breaks.
  const int broken = firstUnresolvedFrame(from, zoom.to, zoom.frames, width, height);
  if (broken >= 0)
    throw SceneError(qzscene::commandLineLocation("--zoom-to " + describe(zoom.to)),
                     "frame " + std::to_string(broken) + " of " + std::to_string(zoom.frames) + " (" +
                         describe(zoomFrame(from, zoom.to, zoom.frames, broken)) +
                         ") is deeper than single-precision bounds hold for " + std::to_string(width) + "x" +
                         std::to_string(height) + " pixels");
  qzanim::Animation animation;
  animation.shownName = "--zoom-to";
  animation.viewInstance = name;
  // Key 0 is left default-constructed here; only key 1 gets the last frame and the target
  // rectangle.
  animation.keys.resize(2);
  animation.keys[1].frame = zoom.frames - 1;
  animation.keys[1].view = zoom.to;
  if (zoom.iterationsGiven) {
    const qzscene::Declaration &declaration = scene.declarations[scene.instances[view].declaration];
    const int parameter = declaration.find("iterations");
    // The parameter must exist on the view instance's declaration and be of integer type;
    // otherwise the error points at the --zoom-iterations option.
    if (parameter < 0 || declaration.parameters[parameter].type != qzscene::ValueType::Integer)
      throw SceneError(qzscene::commandLineLocation("--zoom-iterations"),
                       "shader \"" + declaration.name + "\" of \"" + name + "\" has no integer parameter iterations");
    // Budgets are stored as text under "NAME.iterations", one value per key.
    animation.keys[0].values.emplace_back(name + ".iterations", std::to_string(zoom.iterationsFrom));
    animation.keys[1].values.emplace_back(name + ".iterations", std::to_string(zoom.iterationsTo));
  }
  return animation;
}

} // namespace qzrender
