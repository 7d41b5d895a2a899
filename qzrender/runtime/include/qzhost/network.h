// A loaded shader network: plug-ins opened and handed the runtime's module,
// versions checked, entries initialised, records and parameter blocks laid
// out. An Evaluator then runs the network's root shader for single samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qzhost/export.h"
#include "qzhost/network_description.h"

namespace qzhost {

// The host serves at most this many texture spaces to a sample.
constexpr int kMaxTextureSpaces = 64;

struct NetworkState;

class QZHOST_API Network {
public:
  // Loads and initialises `description`. On failure returns null and fills *error;
  // nothing stays loaded.
  static std::unique_ptr<Network> load(const NetworkDescription &description, LoadError *error);
  ~Network(); // calls the exit entries, then closes the libraries
  Network(const Network &) = delete;
  Network &operator=(const Network &) = delete;

  // Takes the own values of `description`, a network of the same libraries,
  // instances and connections as the loaded one (the next frame of an
  // animation), into the parameter blocks, checked as load() checks them;
  // an instance whose shader asked for an init call of its own, and whose
  // values changed, is given its exit and init calls again with them. Not
  // while samples are shaded. False, with *error filled and the values
  // unchanged, for any other description or a value load() refuses.
  bool setValues(const NetworkDescription &description, LoadError *error);

  // The type of the rendered result: the root's, or its rendered member's.
  ValueType resultType() const;
  int instanceCount() const;
  int root() const;
  // The result type of instance `index` (0 <= index < instanceCount()):
  // of a struct result, its first member's.
  ValueType instanceResult(int index) const;
  // Bytes of the record instance `index` writes: a value's size, or a
  // struct's (network_description.h).
  size_t instanceResultSize(int index) const;
  // Texture spaces every sample is given: one more than the largest
  // constant `texSpace` in the network, at least 1.
  int textureSpaces() const;
  const NetworkState &state() const { return *state_; }

private:
  explicit Network(std::unique_ptr<NetworkState> state);
  std::unique_ptr<NetworkState> state_;
};

struct EvaluationContext;

// The results that one connected instance gave for the samples of a render,
// so that a render of the very same samples, whose network holds that
// instance and everything it reads unchanged, reads them back where a shader
// asks mi_phen_eval for that instance, in place of calling it (a palette
// change recolours without re-iterating). A sample's result is kept only
// where the instance was called for it: a render that never asked for the
// instance at a sample (a constant input, a band that does not read it)
// leaves that sample unknown, and a later render calls the instance there
// and fills it in. So the table holds nothing the instance did not give.
// The caller vouches that the instance's results are unchanged; the runtime
// checks nothing of that.
struct KeptResults {
  int instance = -1; // in the network; never the root
  // The result's bytes per sample (Network::instanceResultSize), in the render's
  // sample order, and per sample whether they are the instance's (1) or
  // unknown (0). Sized by the renderer, and emptied when they do not fit
  // its samples.
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> known;
};

// Per-thread evaluation of a network's root shader. Holds the thread's
// render state and the storage for connected shaders' results; shade()
// allocates nothing and takes no lock.
class QZHOST_API Evaluator {
public:
  explicit Evaluator(const Network &network);
  ~Evaluator();
  Evaluator(const Evaluator &) = delete;
  Evaluator &operator=(const Evaluator &) = delete;

  // Runs the root shader for one sample whose every texture space is
  // (u, v, 0). Writes 1 value (scalar or integer result, converted to
  // float) or 4 (colour) to `out`.
  void shade(float u, float v, float *out);
  // The same, for sample number `sample` of a render whose results are kept
  // in `kept` (keep()).
  void shade(float u, float v, size_t sample, float *out);

  // Reads the kept instance's known results from `kept` (which outlives the
  // Evaluator's use of it; null: keeps nothing) and records those it calls
  // the instance for, for `samples` samples; a table sized for fewer keeps
  // nothing beyond its size.
  void keep(KeptResults *kept, size_t samples);
  // Calls of the kept instance's shader made by this Evaluator.
  uint64_t keptInstanceCalls() const;

  // Samples on which a connected `texSpace` asked for a texture space that
  // the host does not serve; the parameter read -1 there instead.
  uint64_t unservedTextureSpaces() const;

private:
  std::unique_ptr<EvaluationContext> context_;
};

} // namespace qzhost
