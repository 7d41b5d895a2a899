/*
 * Computes the view of each frame of a zoom and writes it into a scene. moveAxis shrinks or grows
 * each axis geometrically about a fixed point, so the zoom looks steady. zoomFrame applies it to
 * both axes, with the end frames returned exactly. applyZoom first checks that the start view is
 * ordered and that every frame stays within single precision, and only then sets this frame's
 * view. With --zoom-iterations, it also sets the iterations parameter through an override,
 * linearly from the first budget to the last.
 */
#include "zoom.h"

#include <cmath>

#include "network_builder.h"
#include "scene_error.h"

namespace qzrender {
namespace {

// One axis: a span [low, high] moved from `from` to `to` at time t.
void moveAxis(double low0, double high0, double low1, double high1, double t, float *low, float *high) {
  // size0 and size1 are positive, because both views are checked to be ordered before a zoom runs,
  // so ratio is positive and pow is defined.
  const double size0 = high0 - low0, size1 = high1 - low1;
  const double centre0 = (low0 + high0) / 2, centre1 = (low1 + high1) / 2;
  const double ratio = size1 / size0;
  const double scale = std::pow(ratio, t);
  // Without a change of size there is no fixed point: the centre moves straight.
  const double travelled = ratio == 1.0 ? t : (1.0 - scale) / (1.0 - ratio);
  const double centre = centre0 + (centre1 - centre0) * travelled;
  const double size = size0 * scale;
  *low = static_cast<float>(centre - size / 2);
  *high = static_cast<float>(centre + size / 2);
}

bool ordered(const qzscene::ViewRectangle &view) { return view.left < view.right && view.bottom < view.top; }

std::string describe(const qzscene::ViewRectangle &view) {
  char text[160];
  std::snprintf(text, sizeof text, "%.9g %.9g %.9g %.9g", view.left, view.right, view.bottom, view.top);
  return text;
}

} // namespace

qzscene::ViewRectangle zoomFrame(const qzscene::ViewRectangle &from, const qzscene::ViewRectangle &to, int frames,
                                 int frame) {
  if (frame <= 0)
    return from;
  if (frame >= frames - 1)
    return to;
  // Only inner frames reach this point, so t lies strictly between 0 and 1, and the first and last
  // views equal from and to without rounding.
  const double t = static_cast<double>(frame) / (frames - 1);
  qzscene::ViewRectangle view;
  moveAxis(from.left, from.right, to.left, to.right, t, &view.left, &view.right);
  moveAxis(from.bottom, from.top, to.bottom, to.top, t, &view.bottom, &view.top);
  return view;
}

int zoomIterations(int from, int to, int frames, int frame) {
  if (frames <= 1)
    return from;
  // The budget moves linearly and is rounded to the nearest integer. From 100 to 1000 over 10
  // frames, frame 3 gets 100 + 900 * 3 / 9 = 400.
  return static_cast<int>(std::lround(from + (static_cast<double>(to) - from) * frame / (frames - 1)));
}

int firstUnresolvedFrame(const qzscene::ViewRectangle &from, const qzscene::ViewRectangle &to, int frames, int width,
                         int height) {
  // Every frame is tested before any is rendered, so a zoom too deep for its later frames fails at
  // the start. The result is the first frame that fails, or -1 when every frame passes.
  for (int frame = 0; frame < frames; ++frame) {
    const qzscene::ViewRectangle view = zoomFrame(from, to, frames, frame);
    // The bounds are widened to double before subtracting, so the pixel size comes from the float
    // bounds themselves.
    const double pixelWidth = (static_cast<double>(view.right) - view.left) / width;
    const double pixelHeight = (static_cast<double>(view.top) - view.bottom) / height;
    if (!qzscene::scalarsHoldPixels(view, pixelWidth, pixelHeight))
      return frame;
  }
  return -1;
}

void applyZoom(qzscene::Scene &scene, int root, const ZoomSettings &zoom, int width, int height) {
  using qzscene::SceneError;
  const int view = qzscene::findViewInstance(scene, root, zoom.viewInstance, "--view-instance");
  const qzscene::ViewRectangle from = qzscene::viewRectangle(scene, view);
  const std::string &name = scene.instances[view].name;
  if (!ordered(from))
    throw SceneError(scene.instances[view].location, "the view of \"" + name + "\" (" + describe(from) +
                                                         ") must have left < right and bottom < top for a zoom");
  // This validates the whole zoom, not just the frame being rendered.
  const int broken = firstUnresolvedFrame(from, zoom.to, zoom.frames, width, height);
  if (broken >= 0)
    throw SceneError(qzscene::commandLineLocation("--zoom-to " + describe(zoom.to)),
                     "frame " + std::to_string(broken) + " of " + std::to_string(zoom.frames) + " (" +
                         describe(zoomFrame(from, zoom.to, zoom.frames, broken)) +
                         ") is deeper than single-precision bounds hold for " + std::to_string(width) + "x" +
                         std::to_string(height) + " pixels");
  // zoom.frame picks this run's frame; earlier checks leave the scene unchanged on failure.
  qzscene::setViewRectangle(scene, view, zoomFrame(from, zoom.to, zoom.frames, zoom.frame));
  if (zoom.iterationsGiven) {
    const qzscene::Declaration &declaration = scene.declarations[scene.instances[view].declaration];
    const int parameter = declaration.find("iterations");
    // The parameter must exist and be an integer before the override text is built, so the error
    // names the shader and the instance.
    if (parameter < 0 || declaration.parameters[parameter].type != qzscene::ValueType::Integer)
      throw SceneError(qzscene::commandLineLocation("--zoom-iterations"),
                       "shader \"" + declaration.name + "\" of \"" + name + "\" has no integer parameter iterations");
    qzscene::applyOverride(
        scene, name + ".iterations=" +
                   std::to_string(zoomIterations(zoom.iterationsFrom, zoom.iterationsTo, zoom.frames, zoom.frame)));
  }
}

} // namespace qzrender
