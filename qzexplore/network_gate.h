// Loading a network hands every linked plug-in the host's module again
// (miSetModuleHandle), which empties its table of host functions; that must
// not happen while any shader of the plug-in runs. Renders pass the gate
// together; a load or an unload waits until none runs and holds new ones
// back until it is done (loads come first, so they are never starved).
#pragma once

#include <condition_variable>
#include <mutex>

namespace qzexplore {

class NetworkGate {
public:
  class Render {
  public:
    explicit Render(NetworkGate &gate);
    ~Render();
    Render(const Render &) = delete;
    Render &operator=(const Render &) = delete;

  private:
    NetworkGate &gate_;
  };
  class Load {
  public:
    explicit Load(NetworkGate &gate);
    ~Load();
    Load(const Load &) = delete;
    Load &operator=(const Load &) = delete;

  private:
    NetworkGate &gate_;
  };

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int rendering_ = 0;
  int loadsWaiting_ = 0;
  bool loading_ = false;
};

} // namespace qzexplore
