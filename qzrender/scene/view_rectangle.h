// The view of a network: the rectangle of the plane that a shader with the
// scalar parameters left, right, bottom and top maps its texture space onto.
// Tools that move the view (a zoom, an explorer) change those four values of
// one instance and leave everything else of the scene as it is.
#pragma once

#include <string>

#include "scene.h"

namespace qzscene {

struct ViewRectangle {
  float left = 0.0f, right = 0.0f, bottom = 0.0f, top = 0.0f;
  bool operator==(const ViewRectangle &) const = default;
};

// The instance whose view is moved: among the root and the instances it
// reads, directly or not, the one whose shader declares the four scalar
// parameters: the one named `name`, or the only one when `name` is empty.
// Errors are SceneErrors that name `option` (e.g. "--view-instance") when the
// name is wrong, or say that the choice is ambiguous or empty.
int findViewInstance(const Scene &scene, int root, const std::string &name, const std::string &option);

// Whether a parameter of that name is one of the four bounds.
bool isBoundName(const std::string &parameter);

// The instance's four values, as the scene (or its declaration's defaults)
// gives them. A connected bound is an error: it is no value a view can move.
ViewRectangle viewRectangle(const Scene &scene, int instance);

// Sets the four values, replacing whatever the scene gave.
void setViewRectangle(Scene &scene, int instance, const ViewRectangle &view);

// The gap between a scalar of this magnitude and the next one away from
// zero; infinite or NaN beyond the largest scalar.
double scalarSpacing(float magnitude);

// Whether pixels this many plane units wide and high stay apart at this
// view: each no finer than the spacing of the scalars at its axis's
// farthest bound. Finer pixels would share coordinates, and the image would
// show the scalars' steps rather than the plane: the view is deeper than
// single-precision bounds hold. An empty or inverted view holds none. The
// one test of depth for every tool that moves a view.
bool scalarsHoldPixels(const ViewRectangle &view, double pixelWidth, double pixelHeight);

} // namespace qzscene
