// The keyframe panel's requests. The page sends its animation as the file's
// JSON text (the request's body); the server reads it with qzanim's reader
// and answers
//   - the state of any frame, in the page's own form of a state (the view
//     and every parameter's value or connection), put into a copy of the
//     scene by qzanim::applyFrame: the page never interpolates itself;
//   - a small preview frame, rendered by the tiles' renderer (PNG);
//   - the file as qzanim writes it, for download.
// Everything here is untrusted input: every mistake is a RequestError.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "animation.h"
#include "explore_scene.h"
#include "request.h"

namespace qzexplore {

// A preview frame is small: at most this many pixels (640 x 360 is 230400).
constexpr long long kMaxPreviewPixels = 1LL << 18;

// The animation in a request's body. The view it moves must be the map's.
// Throws RequestError(400) with the reader's message, which names the key
// and the field.
qzanim::Animation pageAnimation(const ExploreScene &explore, const std::string &text);

// POST /animation/state?frame=K, the animation as the body:
// {"frame","first","last","view":[L,R,B,T],"values":["INSTANCE.PARAM=VALUE",...],
//  "connections":["INSTANCE.PARAM=SOURCE",...]}, every parameter of every
// instance but the view's bounds, the values as scene.json writes them.
std::string animationStateJson(const ExploreScene &explore, const std::string &text, const Target &target);

// POST /animation.json: the file as qzanim writes it back.
std::string animationFile(const ExploreScene &explore, const std::string &text);

// POST /animation/frame.png?frame=K&width=W&height=H[&s=SESSION]: frame K
// rendered at W x H, one sample a pixel, as a PNG like a tile's. One renders
// at a time on every core; a few more may wait, fewer for one page, so that
// a page cannot queue work without bound or crowd out another page.
class PreviewFrames {
public:
  static constexpr int kWaiting = 8;        // rendering or waiting, all pages
  static constexpr int kWaitingPerPage = 4; // of one page (session)

  PreviewFrames(const ExploreScene &explore, int threads) : explore_(explore), threads_(threads) {}

  // A place in the queue, held while the frame waits and renders.
  // Throws RequestError(429) when the queue, or the page's share, is full.
  std::shared_ptr<void> admit(const std::string &session);
  // Once `cancel` is set, a frame waiting for its turn or rendering stops
  // (qzrender::RenderCancelled), the latter within a band of rows.
  std::string frame(const std::string &text, const Target &target, const std::atomic<bool> *cancel);

private:
  const ExploreScene &explore_;
  int threads_;
  std::mutex countMutex_;
  int waiting_ = 0;
  std::map<std::string, int> waitingOf_; // by session
  std::mutex renderMutex_;
};

} // namespace qzexplore
