#include "frame_network.h"

#include "network_builder.h"

namespace qzrender {

const qzhost::Network &FrameNetwork::prepare(const qzscene::Scene &scene, int root, int rootMember) {
  if (network_) {
    qzhost::LoadError refused; // a value a load refuses: the load below names its place
    if (network_->setValues(qzscene::buildNetwork(scene, root, rootMember), &refused))
      return *network_;
  }
  std::unique_ptr<qzhost::Network> loaded = qzscene::loadNetwork(scene, root, rootMember);
  network_ = std::move(loaded);
  ++loads_;
  return *network_;
}

} // namespace qzrender
