/*
 * Renders a range of an animation's frames into numbered image files or into one movie. check
 * refuses a bad request before anything renders: the frame range, the movie output, the animation,
 * and each frame's depth. It also prepares the network for every key into a FrameNetwork.
 * renderAnimation reuses that FrameNetwork for each frame: it applies the frame's values to a copy
 * of the scene, prepares the network, renders, and hands the image to a BackgroundWriter, so the
 * write overlaps the next render. One FileRender carries the request's settings, progress,
 * warnings and cancel flag through every frame.
 */
#include "animation_render.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "background_writer.h"
#include "frame_network.h"
#include "movie_writer.h"
#include "network_builder.h"
#include "numbered_name.h"
#include "qzhost/messages.h"
#include "qzhost/utf8_path.h"
#include "render_to_file.h"
#include "renderer.h"

namespace qzrender {
namespace {

// Only the depth error message uses this. It gives the four bounds as "left right bottom top", and
// snprintf truncates anything past the 160-byte buffer.
std::string describe(const qzscene::ViewRectangle &view) {
  char text[160];
  std::snprintf(text, sizeof text, "%.9g %.9g %.9g %.9g", view.left, view.right, view.bottom, view.top);
  return text;
}

std::pair<int, int> frameRange(const qzanim::Animation &animation, const AnimationRender &request) {
  // A negative request bound stands for the animation's own bound. For example, requesting -1 to
  // 10 of an animation spanning 0 to 24 gives {0, 10}, while requesting 30 to 10 is refused.
  const int first = request.firstFrame >= 0 ? request.firstFrame : qzanim::firstFrame(animation);
  const int last = request.lastFrame >= 0 ? request.lastFrame : qzanim::lastFrame(animation);
  if (first < qzanim::firstFrame(animation) || last > qzanim::lastFrame(animation) || first > last)
    throw qzanim::AnimationError(animation.shownName + ": frames " + std::to_string(first) + " to " +
                                 std::to_string(last) + " are not all in the animation's frames " +
                                 std::to_string(qzanim::firstFrame(animation)) + " to " +
                                 std::to_string(qzanim::lastFrame(animation)));
  return {first, last};
}

// The movie of the request's frames, as its writer takes it.
MovieSettings movieSettings(const qzscene::Scene &scene, int root, const AnimationRender &request) {
  // A Color root member gives the movie 4 channels, and any other type gives 1.
  const bool colour = qzscene::sourceType(scene, {root, request.rootMember}) == qzscene::ValueType::Color;
  return {request.output,
          request.render.region.width(),
          request.render.region.height(),
          request.fps,
          request.crf,
          colour ? 4 : 1,
          request.cancel};
}

// Calls the encoder; once the render is cancelled, the encoder's failure
// (it stops at the cancel) is the cancel's.
template <typename Call> void encoderCall(const AnimationRender &request, Call call) {
  // Only std::runtime_error is caught. Any other exception, or a failure with the cancel flag
  // unset, passes through unchanged.
  try {
    call();
  } catch (const std::runtime_error &) {
    if (request.cancel && request.cancel->load())
      throw RenderCancelled();
    throw;
  }
}

std::pair<int, int> check(const qzscene::Scene &scene, int root, const qzanim::Animation &animation,
                          const AnimationRender &request, FrameNetwork &networks) {
  // The range is checked first, so a bad range is refused before a movie output is probed.
  const std::pair<int, int> range = frameRange(animation, request);
  if (isMovieName(request.output)) {
    if (request.resume)
      throw std::runtime_error(request.shownName + ": a movie is written whole; --resume takes numbered frames");
    checkMovieOutput(movieSettings(scene, root, request));
  }
  qzanim::checkAnimation(scene, root, animation);
  const int width = request.render.width, height = request.render.height;
  // A negative result means every frame in the animation fits at this frame size.
  const int broken = qzanim::firstUnresolvedFrame(scene, root, animation, width, height);
  if (broken >= 0)
    throw qzanim::AnimationError(animation.shownName + ": frame " + std::to_string(broken) + " (" +
                                 describe(*qzanim::frameView(scene, root, animation, broken)) +
                                 ") is deeper than single-precision bounds hold for " + std::to_string(width) + "x" +
                                 std::to_string(height) + " pixels");
  // Last key first, so that the network left loaded is the first key's,
  // which the first frame then takes without a load of its own.
  for (auto key = animation.keys.rbegin(); key != animation.keys.rend(); ++key) {
    // Each key is applied to a fresh copy of the scene, so one key's values never carry into the
    // next key's state.
    qzscene::Scene state = scene;
    qzanim::applyFrame(state, root, animation, key->frame);
    networks.prepare(state, root, request.rootMember);
  }
  return range;
}

// The summary of several frames: the frame size, sampling and the figures
// of the whole run.
std::string summary(const AnimationRender &request, const AnimationSummary &done, const RenderStats &total,
                    uint64_t pixels, double seconds) {
  const RenderSettings &render = request.render;
  std::string region;
  if (request.regionGiven)
    region = " region " + std::to_string(render.region.x0) + " " + std::to_string(render.region.y0) + " " +
             std::to_string(render.region.x1) + " " + std::to_string(render.region.y1);
  // A run that took no measurable time reports a rate of 0 instead of dividing by zero.
  const double rate = seconds > 0.0 ? static_cast<double>(total.samples) / seconds : 0.0;
  char figures[128];
  std::snprintf(figures, sizeof figures, ", %d threads, %.3f s, %.0f samples/s", total.threads, seconds, rate);
  const std::string counted =
      isMovieName(request.output)
          ? std::to_string(done.rendered) + " frames at " + std::to_string(request.fps) + " fps"
          : std::to_string(done.rendered) + " rendered, " + std::to_string(done.present) + " present";
  return request.shownName + " frames " + std::to_string(done.first) + " to " + std::to_string(done.last) + " (" +
         counted + "), " + std::to_string(render.width) + "x" + std::to_string(render.height) + region + ", " +
         samplingSummary(render, total.samples, pixels) + figures;
}

} // namespace

std::pair<int, int> checkAnimationRender(const qzscene::Scene &scene, int root, const qzanim::Animation &animation,
                                         const AnimationRender &request) {
  // The networks loaded for the checks are discarded when this returns; only the refusals matter
  // here.
  FrameNetwork networks;
  return check(scene, root, animation, request, networks);
}

AnimationSummary renderAnimation(const qzscene::Scene &scene, int root, const qzanim::Animation &animation,
                                 const AnimationRender &request) {
  const auto start = std::chrono::steady_clock::now();
  FrameNetwork networks;
  AnimationSummary done;
  // The networks kept from check leave the first key's network loaded, ready for the first frame.
  std::tie(done.first, done.last) = check(scene, root, animation, request, networks);
  const bool movie = isMovieName(request.output);
  std::string problem;
  const NumberedName name = movie ? NumberedName{} : parseNumberedName(request.output, &problem);
  // Without a number field, every frame would be written to the same name.
  if (!movie && (!problem.empty() || !name.hasField))
    throw std::runtime_error(problem.empty() ? "\"" + request.output + "\" has no field for the frame number"
                                             : problem);

  std::vector<int> frames;
  for (int frame = done.first; frame <= done.last; ++frame) {
    std::error_code error;
    // With resume, a frame whose file exists is counted as present and skipped. A filesystem error
    // counts as the file not existing, so that frame renders again. Resume never reaches a movie,
    // because check refuses it.
    if (request.resume && std::filesystem::exists(qzhost::utf8Path(numberedName(name, frame)), error))
      ++done.present;
    else
      frames.push_back(frame);
  }

  std::set<std::string> warned; // by the first word: the value's name, or the texture-space warning
  std::optional<ImageModule> module;
  FileRender frame;
  frame.render = request.render;
  frame.regionGiven = request.regionGiven;
  // Only the first word is remembered. For example, after "x is clamped", a later "x out of range"
  // is not passed on.
  frame.warning = [&](const std::string &text) {
    if (request.warning && warned.insert(text.substr(0, text.find(' '))).second)
      request.warning(text);
  };
  frame.cancel = request.cancel;
  frame.imageModule = &module;
  // The image module is loaded only when a numbered output's format needs it and some frame is
  // still left to render.
  if (!movie && !frames.empty() && needsImageModule(request.output))
    module = loadImageModule(request.libraries);
  // The first frame's file (or the movie's encoder) before any render, so
  // that an output that cannot be written fails at once. The writer makes
  // the other frames' files, one at a time, each once the one before is in
  // place.
  auto firstOutput =
      movie || frames.empty() ? nullptr : std::make_unique<OutputFile>(numberedName(name, frames.front()));
  std::unique_ptr<MovieWriter> encoder =
      movie ? std::make_unique<MovieWriter>(movieSettings(scene, root, request)) : nullptr;

  BackgroundWriter writer;
  RenderStats total;
  std::string frameLine;
  for (size_t f = 0; f < frames.size(); ++f) {
    // The cancel flag is checked between frames as well as within a render.
    if (request.cancel && request.cancel->load())
      throw RenderCancelled();
    qzscene::Scene state = scene;
    qzanim::applyFrame(state, root, animation, frames[f]);
    // The count is taken before prepare, so renderImage can tell apart fatal reports raised while
    // this frame's network loads.
    const uint64_t fatalsBefore = qzhost::fatalReportsOnThisThread();
    const qzhost::Network &network = networks.prepare(state, root, request.rootMember);
    frame.output = frame.shownName = movie ? request.output : numberedName(name, frames[f]);
    frame.metadata = request.metadata;
    frame.metadata.parameters = qzscene::describeNetwork(state, root);
    // Progress covers all frames rendered in this run. For example, with 4 frames to render, half
    // of the third gives (2 + 0.5) / 4 = 0.625.
    frame.progress = [&](double fraction) {
      if (request.progress)
        request.progress((static_cast<double>(f) + fraction) / static_cast<double>(frames.size()));
    };
    // The image is shared, so the writer's job keeps it alive after the loop moves on to the next
    // frame.
    auto rendered = std::make_shared<RenderedImage>(renderImage(state, root, network, frame, fatalsBefore));
    total.samples += rendered->stats.samples;
    // The thread count is overwritten on each frame, so the last frame's count is the one
    // reported.
    total.threads = rendered->stats.threads;
    if (movie) {
      // The bytes a PNG of the frame holds; the encoder's own thread feeds ffmpeg.
      writer.write([&encoder, &done, &request, rendered] {
        encoderCall(request, [&] { encoder->addFrame(lookBytes(rendered->image).data()); });
        ++done.rendered;
      });
      continue;
    }
    // Only the first frame gets the output opened up front. On later frames firstOutput is already
    // empty, and the job opens its own file.
    std::shared_ptr<OutputFile> output = std::move(firstOutput);
    // The FileRender is copied into the job, because the next iteration changes frame's output and
    // metadata while this write is still running.
    writer.write([&frameLine, &done, rendered, output, job = frame]() mutable {
      if (!output)
        output = std::make_shared<OutputFile>(job.output);
      frameLine = writeRenderedImage(*output, *rendered, job);
      ++done.rendered;
    });
  }
  // This waits for the last write and rethrows any write failure.
  writer.finish();
  if (encoder)
    encoderCall(request, [&] { encoder->finish(); });
  if (request.progress)
    request.progress(1.0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Only frames rendered in this run are counted; frames already present are not.
  const uint64_t pixels =
      static_cast<uint64_t>(request.render.region.width()) * request.render.region.height() * frames.size();
  // A single-frame run reports that frame's own line, the same as rendering it alone would.
  done.line = !movie && done.first == done.last && done.rendered == 1 ? frameLine
                                                                      : summary(request, done, total, pixels, seconds);
  return done;
}

} // namespace qzrender
