// One thread's storage for shading samples: its render state, its texture
// list and a result slot per instance, where mi_phen_eval runs connected
// shaders. The render state points back here, so mi_phen_eval finds the
// thread's storage without a lookup or a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "host_records.h"
#include "network_state.h"

namespace qzhost {

struct alignas(16) ResultSlot {
  unsigned char bytes[kMaxResultSize];
};

// Cache-line aligned, so that a thread's render state, which it writes for
// every sample, shares no line with another thread's data. Measured on the
// full view: when the record grew by the kept-results fields, unaligned,
// renders ran some 4% slower.
struct alignas(64) EvaluationContext {
  const NetworkState *network = nullptr;
  RenderState state{};
  std::vector<float> textureList;  // (u, v, 0) per texture space served
  std::vector<ResultSlot> results; // per instance
  ResultSlot unservedIndex{};      // holds -1: what an unserved texSpace reads
  uint64_t unservedTextureSpaces = 0;
  // Kept results (qzhost::KeptResults): the instance, its table with the
  // known flag per sample, and the sample now shaded; keptSamples is 0 when
  // nothing is kept.
  int keptInstance = -1;
  unsigned char *kept = nullptr;
  unsigned char *known = nullptr;
  size_t keptSize = 0;
  size_t keptSamples = 0;
  size_t sample = 0;
  uint64_t keptInstanceCalls = 0;
};

} // namespace qzhost
