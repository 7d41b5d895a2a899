// qzexplore's HTTP server: the page's files, the scene's description, the
// tiles, the scene text and the render dialog. Every request is read by
// request.h; every bad one is answered with a 4xx and a short text, and a
// request whose Host header names another host is refused (a page of
// another site that resolves its name to this machine must not reach it).
#pragma once

#include <memory>
#include <string>

#include "explore_options.h"
#include "explore_scene.h"

namespace qzexplore {

class ExploreServer {
public:
  // `pageFolder` holds the page; renders go into a fresh folder of the
  // server's own, removed at the end.
  ExploreServer(const ExploreOptions &options, const ExploreScene &explore, const std::string &pageFolder);
  ~ExploreServer();

  // Binds; returns the port, or throws std::runtime_error.
  int bind();
  // Serves until stop() (from another thread).
  void serve();
  void stop();
  // Whether a render of the dialog is still running (it cannot be cut short).
  bool rendering() const;
  const std::string &renderFolder() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace qzexplore
