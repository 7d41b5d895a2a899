/*
 * Shades a loaded network's root shader one sample at a time for one thread. The constructor sizes
 * the EvaluationContext from the NetworkState and points its render state back at it, so code
 * given the state reaches this thread's storage. shadeRoot writes (u, v) into every texture space,
 * calls the root's entry into its result slot, and turns the rendered member into float output.
 * keep() sets the kept table that the sample-numbered shade() works with.
 */
#include <algorithm>
#include <cstring>

#include "evaluation_context.h"
#include "qzhost/network.h"

namespace qzhost {

Evaluator::Evaluator(const Network &network) : context_(std::make_unique<EvaluationContext>()) {
  EvaluationContext &context = *context_;
  const NetworkState &state = network.state();
  context.network = &state;
  // Three floats per served texture space; w stays 0, since shadeRoot rewrites only u and v.
  context.textureList.assign(3 * static_cast<size_t>(state.textureSpaces), 0.0f);
  context.results.resize(state.instances.size());
  const int32_t unserved = -1;
  std::memcpy(context.unservedIndex.bytes, &unserved, sizeof unserved);
  // Zeroes every reserved byte before the two host pointers are set, so a plug-in reading a member
  // this host does not provide finds zero.
  std::memset(&context.state, 0, sizeof context.state);
  context.state.textureList = context.textureList.data();
  context.state.context = &context;
}

Evaluator::~Evaluator() = default;

namespace {

// The root shader for one sample. Both shade() overloads inline it: a call
// from one exported member to the other would go through the PLT, a cost the
// cheap pixels of a render feel.
inline void shadeRoot(EvaluationContext &context, float u, float v, float *out) {
  float *entry = context.textureList.data();
  for (int space = 0; space < context.network->textureSpaces; ++space, entry += 3) {
    entry[0] = u;
    entry[1] = v;
  }
  const int root = context.network->root;
  const HostInstance &shader = context.network->instances[root];
  unsigned char *record = context.results[root].bytes;
  context.state.shader = &shader.record;
  shader.entry(record, &context.state, shader.block);

  const unsigned char *result = record + context.network->rootOffset;
  switch (context.network->rootType) {
  case ValueType::Scalar:
    std::memcpy(out, result, sizeof(float));
    break;
  case ValueType::Integer: {
    int32_t value;
    std::memcpy(&value, result, sizeof value);
    out[0] = static_cast<float>(value);
    break;
  }
  case ValueType::Color:
    std::memcpy(out, result, 4 * sizeof(float));
    break;
  }
}

} // namespace

void Evaluator::shade(float u, float v, float *out) { shadeRoot(*context_, u, v, out); }

void Evaluator::shade(float u, float v, size_t sample, float *out) {
  context_->sample = sample;
  shadeRoot(*context_, u, v, out);
}

void Evaluator::keep(KeptResults *kept, size_t samples) {
  EvaluationContext &context = *context_;
  context.keptSamples = 0;
  context.kept = nullptr;
  context.known = nullptr;
  context.keptInstance = -1;
  // Null or an out-of-range instance returns with keptSamples 0, so nothing is kept.
  if (!kept || kept->instance < 0 || kept->instance >= static_cast<int>(context.network->instances.size()))
    return;
  context.keptInstance = kept->instance;
  context.keptSize = context.network->instances[kept->instance].resultSize;
  context.kept = kept->bytes.data();
  context.known = kept->known.data();
  // E.g. 1000 samples, 8000 bytes of 16-byte results (500) and 800 flags: 500 samples kept.
  context.keptSamples = std::min({samples, kept->bytes.size() / context.keptSize, kept->known.size()});
}

uint64_t Evaluator::keptInstanceCalls() const { return context_->keptInstanceCalls; }

uint64_t Evaluator::unservedTextureSpaces() const { return context_->unservedTextureSpaces; }

} // namespace qzhost
