/*
 * Serves the keyframe panel. It reads the page's animation, checks it against the scene, and
 * answers with a frame's state as JSON, the animation file's text, or a rendered preview PNG.
 * pageAnimation and frameScene turn animation and scene errors into 400 RequestErrors. Every
 * answer starts from pageAnimation, and the state and preview also apply the requested frame to a
 * copy of the scene. PreviewFrames bounds the previews queued, overall and per session, through
 * tokens from admit, and renders them one at a time under renderMutex_.
 */
#include "animation_frames.h"

#include <nlohmann/json.hpp>

#include "image_writer.h"
#include "network_builder.h"
#include "png_encoder.h"
#include "renderer.h"
#include "values.h"
#include "view_rectangle.h"

namespace qzexplore {
namespace {

// The scene as read with frame `frame`'s state put in; 400 for a frame
// outside the animation or a key the scene refuses.
qzscene::Scene frameScene(const ExploreScene &explore, const qzanim::Animation &animation, const Target &target) {
  // The frame number must lie in 0 to kMaxFrame. It is applied to a copy, so the server's scene
  // never takes a frame's state.
  const int frame = static_cast<int>(wholeNumber(target.one("frame"), "frame", 0, qzanim::kMaxFrame));
  qzscene::Scene scene = explore.scene;
  try {
    qzanim::applyFrame(scene, explore.root, animation, frame);
  } catch (const qzanim::AnimationError &error) {
    throw RequestError(400, error.what());
  } catch (const qzscene::SceneError &error) {
    throw RequestError(400, error.what());
  }
  return scene;
}

} // namespace

qzanim::Animation pageAnimation(const ExploreScene &explore, const std::string &text) {
  try {
    qzanim::Animation animation = qzanim::readAnimation(text, "animation");
    // Every key against the scene, so that a mistake in any key is named
    // whichever frame is asked for.
    qzanim::checkAnimation(explore.scene, explore.root, animation);
    // A negative result is taken as no instance moved, and any view may then be shown.
    const int moved = qzanim::animatedViewInstance(explore.scene, explore.root, animation);
    if (moved >= 0 && moved != explore.viewInstance)
      throw RequestError(400, "animation: \"view_instance\": the keys move \"" +
                                  qzscene::shownText(explore.scene.instances[moved].name) + "\", but the map shows \"" +
                                  explore.scene.instances[explore.viewInstance].name +
                                  "\" (start qzexplore with --view-instance " +
                                  qzscene::shownText(explore.scene.instances[moved].name) + ")");
    return animation;
  } catch (const qzanim::AnimationError &error) {
    throw RequestError(400, error.what());
  } catch (const qzscene::SceneError &error) {
    throw RequestError(400, error.what());
  }
}

std::string animationStateJson(const ExploreScene &explore, const std::string &text, const Target &target) {
  const qzanim::Animation animation = pageAnimation(explore, text);
  const qzscene::Scene scene = frameScene(explore, animation, target);
  const qzscene::ViewRectangle view = qzscene::viewRectangle(scene, explore.viewInstance);
  nlohmann::ordered_json answer;
  // Parsed again from the request with the same bounds that frameScene used.
  answer["frame"] = wholeNumber(target.one("frame"), "frame", 0, qzanim::kMaxFrame);
  answer["first"] = qzanim::firstFrame(animation);
  answer["last"] = qzanim::lastFrame(animation);
  // Doubles hold the scalars exactly.
  answer["view"] = {double{view.left}, double{view.right}, double{view.bottom}, double{view.top}};
  nlohmann::ordered_json values = nlohmann::ordered_json::array(), connections = nlohmann::ordered_json::array();
  for (size_t i = 0; i < scene.instances.size(); ++i) {
    const qzscene::Instance &instance = scene.instances[i];
    const qzscene::Declaration &declaration = scene.declarations[instance.declaration];
    for (size_t p = 0; p < declaration.parameters.size(); ++p) {
      const qzscene::ParameterDeclaration &parameter = declaration.parameters[p];
      // The view's own bounds are skipped because "view" already carries them.
      if (static_cast<int>(i) == explore.viewInstance && qzscene::isBoundName(parameter.name))
        continue;
      const std::string field = instance.name + "." + parameter.name;
      const qzscene::Assignment *assignment = instance.find(static_cast<int>(p));
      // A connected parameter is listed by its source. Otherwise the assigned value is used, or
      // the declaration's default when nothing is assigned.
      if (assignment && assignment->connected)
        connections.push_back(field + "=" + assignment->source);
      else
        values.push_back(field + "=" +
                         qzscene::formatValue(assignment ? assignment->value : parameter.defaultValue, parameter.type));
    }
  }
  answer["values"] = std::move(values);
  answer["connections"] = std::move(connections);
  // The replace handler puts a replacement character in place of invalid UTF-8 in names or values
  // instead of throwing.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string animationFile(const ExploreScene &explore, const std::string &text) {
  return qzanim::animationText(pageAnimation(explore, text));
}

std::shared_ptr<void> PreviewFrames::admit(const std::string &session) {
  // Long names are refused before they become keys of waitingOf_.
  if (session.size() > 64)
    throw RequestError(400, "the session name is too long");
  std::lock_guard lock(countMutex_);
  // The overall bound is checked first, so a full queue is refused whatever the session.
  if (waiting_ >= kWaiting)
    throw RequestError(429, "preview frames are queued to their bound; wait for them");
  // A new session starts at 0, which is below kWaitingPerPage, so it is always counted and no zero
  // entry is left behind.
  int &own = waitingOf_[session];
  if (own >= kWaitingPerPage) {
    throw RequestError(429, "this page has " + std::to_string(own) + " preview frames queued; wait for them");
  }
  ++own;
  ++waiting_;
  // The token holds no pointer; its deleter runs when the last copy is released and returns the
  // place, erasing a session whose count reaches 0. It captures `this`, so PreviewFrames must
  // outlive every token.
  return std::shared_ptr<void>(nullptr, [this, session](void *) {
    std::lock_guard released(countMutex_);
    --waiting_;
    if (--waitingOf_[session] == 0)
      waitingOf_.erase(session);
  });
}

std::string PreviewFrames::frame(const std::string &text, const Target &target, const std::atomic<bool> *cancel) {
  // Each side is limited to 1 to 65536, and the product is taken in long long because 65536 x
  // 65536 overflows int.
  const int width = static_cast<int>(wholeNumber(target.one("width"), "width", 1, 65536));
  const int height = static_cast<int>(wholeNumber(target.one("height"), "height", 1, 65536));
  // 640 x 360 is 230400 and passes. 1024 x 512 is 524288, which is over 262144 and is refused.
  if (static_cast<long long>(width) * height > kMaxPreviewPixels)
    throw RequestError(400, "a preview frame has at most " + std::to_string(kMaxPreviewPixels) +
                                " pixels; render the movie for more");
  const qzanim::Animation animation = pageAnimation(explore_, text);
  const qzscene::Scene scene = frameScene(explore_, animation, target);
  const qzscene::ViewRectangle view = qzscene::viewRectangle(scene, explore_.viewInstance);
  // Each axis's pixel size in scene units is checked against what single precision can hold at
  // this view.
  if (!qzscene::scalarsHoldPixels(view, (double{view.right} - view.left) / width,
                                  (double{view.top} - view.bottom) / height))
    throw RequestError(422, "frame " + target.one("frame") + " is deeper than single-precision bounds hold for " +
                                std::to_string(width) + "x" + std::to_string(height) + " pixels");
  // A state the plug-ins refuse is the page's mistake, a library that no
  // longer loads the server's (request_failure.h).
  const std::unique_ptr<qzhost::Network> network = qzscene::loadNetwork(scene, explore_.root, explore_.rootMember);
  qzrender::RenderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.region = {0, 0, width - 1, height - 1};
  // At least one thread, even when the server was given zero or fewer.
  settings.threads = std::max(1, threads_);
  // Held for the whole render, so previews render one at a time and queued ones wait here.
  std::lock_guard lock(renderMutex_);
  const qzrender::Image image = qzrender::render(
      *network, settings, [](double) {}, nullptr, cancel);
  return qzrender::encodePng(qzrender::lookBytes(image), image.width, image.height, image.channels);
}

} // namespace qzexplore
