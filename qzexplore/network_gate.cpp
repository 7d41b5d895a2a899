/*
 * Two RAII guards share one mutex and condition variable: a Render waits until no load runs or
 * waits, then counts itself in; a Load waits for zero renders, then runs alone.
 */
#include "network_gate.h"

namespace qzexplore {

NetworkGate::Render::Render(NetworkGate &gate) : gate_(gate) {
  std::unique_lock lock(gate_.mutex_);
  gate_.changed_.wait(lock, [&] { return !gate_.loading_ && gate_.loadsWaiting_ == 0; });
  ++gate_.rendering_;
}

NetworkGate::Render::~Render() {
  std::lock_guard lock(gate_.mutex_);
  if (--gate_.rendering_ == 0)
    gate_.changed_.notify_all();
}

NetworkGate::Load::Load(NetworkGate &gate) : gate_(gate) {
  std::unique_lock lock(gate_.mutex_);
  // Registered before waiting, so new renders hold back.
  ++gate_.loadsWaiting_;
  gate_.changed_.wait(lock, [&] { return !gate_.loading_ && gate_.rendering_ == 0; });
  --gate_.loadsWaiting_;
  gate_.loading_ = true;
}

NetworkGate::Load::~Load() {
  std::lock_guard lock(gate_.mutex_);
  gate_.loading_ = false;
  gate_.changed_.notify_all();
}

} // namespace qzexplore
