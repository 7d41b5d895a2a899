// Loading a network: open the libraries, find and check each shader's
// entries, lay out records and blocks, and run the init entries.
#include "qzhost/network.h"

#include <algorithm>
#include <cstring>

#include "library_loader.h"
#include "library_users.h"
#include "module_handle.h"
#include "network_checks.h"
#include "network_state.h"

namespace qzhost {
namespace {

// Looks the name up in the library and casts the address to the entry type F. A missing symbol
// gives a null pointer, which callers test before calling.
template <typename F> F entryOf(void *library, const std::string &name) {
  return reinterpret_cast<F>(librarySymbol(library, name));
}

// Opens the libraries in the description's order, each with the runtime's own module handle, and
// stops at the first that fails, reporting its index in the list. Libraries opened before the
// failure stay in state.libraries, so the caller's release closes them.
bool openLibraries(const NetworkDescription &description, NetworkState &state, LoadError *error) {
  void *const runtime = runtimeModuleHandle();
  for (size_t i = 0; i < description.libraries.size(); ++i) {
    const std::string &path = description.libraries[i];
    std::string reason;
    void *handle = openLibraryForNetwork(path, runtime, &reason);
    if (handle == nullptr) {
      *error =
          LoadError{LoadError::Subject::Library, static_cast<int>(i), -1, "cannot load \"" + path + "\": " + reason};
      return false;
    }
    // Recorded only after a successful open, so release never gets a null handle to close.
    state.libraries.push_back({path, handle});
  }
  return true;
}

// The first linked library that exports the shader, in link order.
const LoadedLibrary *libraryExporting(const NetworkState &state, const std::string &shader) {
  // When several libraries export the same name, the earliest in link order wins. initialise
  // relies on this search finding the same library that bindEntries used.
  for (const LoadedLibrary &library : state.libraries)
    if (librarySymbol(library.handle, shader) != nullptr)
      return &library;
  return nullptr;
}

// For each instance, finds the library exporting its shader, calls that library's <shader>_version
// entry and compares the answer with the declared version before binding the shader entry. The
// first failing instance ends the load, with its index in the error; entries bound before it stay
// in place, unused.
bool bindEntries(const NetworkDescription &description, NetworkState &state, LoadError *error) {
  for (size_t i = 0; i < description.instances.size(); ++i) {
    const InstanceDescription &instance = description.instances[i];
    auto fail = [&](std::string message) {
      *error = LoadError{LoadError::Subject::Instance, static_cast<int>(i), -1, std::move(message)};
      return false;
    };
    const LoadedLibrary *library = libraryExporting(state, instance.shader);
    if (library == nullptr)
      return fail("no linked library exports the shader \"" + instance.shader + "\"");
    auto version = entryOf<VersionEntry>(library->handle, instance.shader + "_version");
    if (version == nullptr)
      return fail("\"" + library->path + "\" exports \"" + instance.shader + "\" but not \"" + instance.shader +
                  "_version\"");
    // The version entry is library code, run during loading before any init entry.
    const int32_t libraryVersion = version();
    if (libraryVersion != instance.declaredVersion)
      return fail("version mismatch: \"" + instance.shader + "\" in \"" + library->path + "\" is version " +
                  std::to_string(libraryVersion) + ", its declaration says " +
                  std::to_string(instance.declaredVersion));
    // state.instances was sized to the instance count by Network::load before this runs.
    state.instances[i].entry = entryOf<ShaderEntry>(library->handle, instance.shader);
  }
  return true;
}

// Parameter blocks are padded to at least this many 32-bit words.
constexpr size_t kBlockFloorWords = 64;

// Block, then the tag area at a ghost offset of the (padded) block's size.
void layOut(const NetworkDescription &description, NetworkState &state) {
  // Each instance gets one zeroed buffer of 2 * paddedWords + 1 words: the parameter block from
  // the start, and the tag area from paddedWords words on. For example, a 20-byte block gives
  // words 5, paddedWords 64, a buffer of 129 words and a ghostOffset of 256 bytes.
  for (size_t i = 0; i < description.instances.size(); ++i) {
    const InstanceDescription &instance = description.instances[i];
    HostInstance &host = state.instances[i];
    size_t blockSize = 0;
    for (const ParameterDescription &parameter : instance.parameters)
      blockSize += valueSize(parameter.type);
    const size_t words = blockSize / 4;
    // A library whose real block is longer than its declaration says would
    // read past a block of the declared size. Padding block and tag area
    // with zeros to a floor makes such reads see zeros (own values of 0,
    // invalid input to this project's shaders) instead of other memory.
    const size_t paddedWords = std::max(words, kBlockFloorWords);
    // make_unique of an array value-initialises it, which gives the zeros the padding relies on.
    state.storage[i] = std::make_unique<uint32_t[]>(2 * paddedWords + 1);
    // One byte per block word, indexed by byte offset / 4. mi_phen_eval only looks these up for
    // offsets below blockSize.
    state.textureSpaceWords[i].assign(words + 1, 0);
    state.memberWords[i].assign(words + 1, 0);
    auto *block = reinterpret_cast<unsigned char *>(state.storage[i].get());

    bool connected = false;
    // Parameters are packed back to back in declaration order with no alignment gaps. setValues
    // walks the same offsets and must stay in step with this loop.
    size_t offset = 0;
    for (const ParameterDescription &parameter : instance.parameters) {
      // mi_phen_eval reads this tag at the parameter's offset plus ghostOffset, to tell an own
      // value from a connection and to find the source instance.
      const int32_t tag = parameter.connection >= 0 ? connectionTag(parameter.connection) : kOwnValueTag;
      std::memcpy(block + offset, parameter.value.data(), valueSize(parameter.type));
      std::memcpy(block + paddedWords * 4 + offset, &tag, sizeof tag);
      state.textureSpaceWords[i][offset / 4] = parameter.textureSpace ? 1 : 0;
      if (parameter.connection >= 0)
        state.memberWords[i][offset / 4] =
            static_cast<uint8_t>(memberOffset(description.instances[parameter.connection], parameter.member) / 4);
      connected = connected || parameter.connection >= 0;
      offset += valueSize(parameter.type);
    }
    host.record.ghostOffset = static_cast<int32_t>(paddedWords * 4);
    // 1 when at least one parameter of the instance is connected.
    host.record.ghostFlag = connected ? 1 : 0;
    // The record points back at its HostInstance inside state.instances, so that vector must not
    // be resized after layOut or these pointers dangle. mi_phen_eval reaches the caller's block
    // through this pointer.
    host.record.instance = &host;
    host.result = instance.result;
    host.block = block;
    host.blockSize = static_cast<uint32_t>(blockSize);
    host.textureSpaceWords = state.textureSpaceWords[i].data();
    host.memberWords = state.memberWords[i].data();
    host.resultSize = static_cast<uint32_t>(resultSize(instance));
  }
  // The root member named by the description fixes where in the root's result the rendered value
  // lies and what its type is. checkNetwork has already bounded both indices.
  const InstanceDescription &root = description.instances[description.root];
  state.rootOffset = memberOffset(root, description.rootMember);
  state.rootType = memberType(root, description.rootMember);
}

// Instances the root's result depends on, in index order.
std::vector<int> reachableFromRoot(const NetworkDescription &description) {
  // An iterative depth-first walk along connections from the root. seen marks each instance once,
  // so an instance feeding several parameters is queued only once. Unreachable instances are left
  // out and get no init or exit call.
  std::vector<char> seen(description.instances.size(), 0);
  std::vector<int> pending{description.root};
  seen[description.root] = 1;
  while (!pending.empty()) {
    const int at = pending.back();
    pending.pop_back();
    for (const ParameterDescription &parameter : description.instances[at].parameters)
      if (parameter.connection >= 0 && !seen[parameter.connection]) {
        seen[parameter.connection] = 1;
        pending.push_back(parameter.connection);
      }
  }
  std::vector<int> reachable;
  for (size_t i = 0; i < seen.size(); ++i)
    if (seen[i])
      reachable.push_back(static_cast<int>(i));
  return reachable;
}

// Once per shader with a null block; once per instance if the shader's
// init entry asks for it through its flag.
void initialise(const NetworkDescription &description, NetworkState &state) {
  // Groups the reachable instances by shader name, with lifecycles in order of first appearance by
  // index. The lookup is a fresh linear search each time, so no pointer into state.shaders is held
  // across a push_back.
  for (int index : reachableFromRoot(description)) {
    const std::string &shader = description.instances[index].shader;
    ShaderLifecycle *lifecycle = nullptr;
    for (ShaderLifecycle &known : state.shaders)
      if (known.name == shader)
        lifecycle = &known;
    if (lifecycle == nullptr) {
      // Not null here, because bindEntries found an exporting library for every instance before
      // initialise runs.
      const LoadedLibrary *library = libraryExporting(state, shader);
      // A shader without _init or _exit keeps a null entry, which the loops below and release
      // skip.
      state.shaders.push_back({shader,
                               entryOf<InitEntry>(library->handle, shader + "_init"),
                               entryOf<ExitEntry>(library->handle, shader + "_exit"),
                               false,
                               {}});
      lifecycle = &state.shaders.back();
    }
    lifecycle->instances.push_back(index);
  }
  for (ShaderLifecycle &shader : state.shaders) {
    if (shader.init == nullptr)
      continue;
    RenderState lifecycleState;
    // The shader-wide call gets the record of the shader's first reachable instance and a null
    // block.
    prepareLifecycleState(lifecycleState, state.instances[shader.instances.front()]);
    int32_t perInstance = 0;
    // A nonzero perInstance from this call asks for one more init per instance, each with that
    // instance's block. The flag those later calls write is discarded.
    shader.init(&lifecycleState, nullptr, &perInstance);
    shader.perInstance = perInstance != 0;
    if (!shader.perInstance)
      continue;
    for (int index : shader.instances) {
      prepareLifecycleState(lifecycleState, state.instances[index]);
      int32_t ignored = 0;
      shader.init(&lifecycleState, state.instances[index].block, &ignored);
    }
  }
  // Tells release that exit entries are owed.
  state.initialised = true;
}

// Exit entries in the reverse order of the init calls, then the libraries.
void release(NetworkState &state) {
  // Exits run in reverse: the shader initialised last exits first, and within a per-instance
  // shader each instance's exit runs in reverse order before the shader-wide one. The shader-wide
  // exit runs whenever an exit entry exists, even for a shader with no init entry.
  if (state.initialised) {
    for (auto shader = state.shaders.rbegin(); shader != state.shaders.rend(); ++shader) {
      if (shader->exit == nullptr)
        continue;
      RenderState lifecycleState;
      if (shader->perInstance)
        for (auto index = shader->instances.rbegin(); index != shader->instances.rend(); ++index) {
          prepareLifecycleState(lifecycleState, state.instances[*index]);
          shader->exit(&lifecycleState, state.instances[*index].block);
        }
      prepareLifecycleState(lifecycleState, state.instances[shader->instances.front()]);
      shader->exit(&lifecycleState, nullptr);
    }
    // Cleared, and the libraries emptied below, so a second release calls no exit entry and closes
    // nothing.
    state.initialised = false;
  }
  // Libraries close in the reverse of their opening order.
  for (auto library = state.libraries.rbegin(); library != state.libraries.rend(); ++library)
    closeLibraryOfNetwork(library->handle);
  state.libraries.clear();
}

// The same libraries, instances and connections: only own values may differ.
bool sameStructure(const NetworkDescription &a, const NetworkDescription &b) {
  // Compares everything that decides binding, layout and connections. Instance and parameter names
  // and own values are not compared, so a description differing only in those passes.
  if (a.libraries != b.libraries || a.root != b.root || a.rootMember != b.rootMember ||
      a.instances.size() != b.instances.size())
    return false;
  for (size_t i = 0; i < a.instances.size(); ++i) {
    const InstanceDescription &x = a.instances[i], &y = b.instances[i];
    if (x.shader != y.shader || x.declaredVersion != y.declaredVersion || x.result != y.result ||
        x.parameters.size() != y.parameters.size() || x.members.size() != y.members.size())
      return false;
    for (size_t m = 0; m < x.members.size(); ++m)
      if (x.members[m].type != y.members[m].type)
        return false;
    for (size_t p = 0; p < x.parameters.size(); ++p)
      if (x.parameters[p].type != y.parameters[p].type || x.parameters[p].connection != y.parameters[p].connection ||
          x.parameters[p].member != y.parameters[p].member ||
          x.parameters[p].textureSpace != y.parameters[p].textureSpace)
        return false;
  }
  return true;
}

// The lifecycle of the instance's shader when that shader inits each of its
// instances (which then see their values as a fresh load shows them).
ShaderLifecycle *perInstanceLifecycle(NetworkState &state, int index) {
  // Returns the lifecycle of a per-instance shader whose instance list contains index. It returns
  // null when that shader inits once for all its instances or when the instance is not reachable
  // from the root.
  for (ShaderLifecycle &shader : state.shaders)
    if (shader.perInstance &&
        std::find(shader.instances.begin(), shader.instances.end(), index) != shader.instances.end())
      return &shader;
  return nullptr;
}

// Calls one lifecycle entry for one instance, with a fresh lifecycle state and that instance's
// block; a null entry does nothing.
void callInstanceEntry(NetworkState &state, int index, ExitEntry entry) {
  if (entry == nullptr)
    return;
  RenderState lifecycleState;
  prepareLifecycleState(lifecycleState, state.instances[index]);
  entry(&lifecycleState, state.instances[index].block);
}

} // namespace

void prepareLifecycleState(RenderState &state, const HostInstance &instance) {
  // Zeroing the whole state leaves its context null, so mi_phen_eval called from an init or exit
  // entry returns zeros instead of running a connected shader.
  std::memset(&state, 0, sizeof state);
  state.shader = &instance.record;
}

std::unique_ptr<Network> Network::load(const NetworkDescription &description, LoadError *error) {
  // Checks run before any library is opened, so an invalid description loads nothing.
  if (!checkNetwork(description, error))
    return nullptr;
  auto state = std::make_unique<NetworkState>();
  // The vectors are sized here, before binding and layout index them by instance, and are not
  // resized afterwards, which keeps the records' instance pointers valid.
  state->instances.resize(description.instances.size());
  state->storage.resize(description.instances.size());
  state->textureSpaceWords.resize(description.instances.size());
  state->memberWords.resize(description.instances.size());
  state->root = description.root;
  state->textureSpaces = textureSpacesNeeded(description);
  // bindEntries searches the libraries that openLibraries added, so this order is needed. On
  // either failure, release closes what was opened and, with initialised still false, calls no
  // exit entry.
  if (!openLibraries(description, *state, error) || !bindEntries(description, *state, error)) {
    release(*state);
    return nullptr;
  }
  layOut(description, *state);
  initialise(description, *state);
  // A copy kept for setValues to compare against and update.
  state->description = description;
  return std::unique_ptr<Network>(new Network(std::move(state)));
}

// Replaces the own values of an already loaded network in place. An instance whose own values are
// unchanged is left alone. A changed instance of a per-instance shader gets its exit, then the new
// values, then its init.
bool Network::setValues(const NetworkDescription &description, LoadError *error) {
  NetworkState &state = *state_;
  // Structure is compared before checkNetwork, so a structural change is reported as such rather
  // than as a check failure. The -1 instance index names no single instance.
  if (!sameStructure(state.description, description)) {
    *error = LoadError{LoadError::Subject::Instance, -1, -1,
                       "the network differs from the loaded one in more than its values"};
    return false;
  }
  if (!checkNetwork(description, error))
    return false;
  for (size_t i = 0; i < description.instances.size(); ++i) {
    const std::vector<ParameterDescription> &parameters = description.instances[i].parameters;
    std::vector<ParameterDescription> &loaded = state.description.instances[i].parameters;
    bool changed = false;
    for (size_t p = 0; p < parameters.size(); ++p)
      changed = changed || (parameters[p].connection < 0 && parameters[p].value != loaded[p].value);
    if (!changed)
      continue;
    ShaderLifecycle *const own = perInstanceLifecycle(state, static_cast<int>(i));
    if (own)
      callInstanceEntry(state, static_cast<int>(i), own->exit);
    // Offsets are recomputed exactly as layOut packs them, with parameter sizes back to back.
    size_t offset = 0;
    for (size_t p = 0; p < parameters.size(); ++p) {
      if (parameters[p].connection < 0) {
        std::memcpy(state.instances[i].block + offset, parameters[p].value.data(), valueSize(parameters[p].type));
        // The stored description follows each write, so the next setValues compares against the
        // values now in the block.
        loaded[p].value = parameters[p].value;
      }
      offset += valueSize(parameters[p].type);
    }
    if (own && own->init != nullptr) {
      RenderState lifecycleState;
      prepareLifecycleState(lifecycleState, state.instances[i]);
      int32_t ignored = 0;
      own->init(&lifecycleState, state.instances[i].block, &ignored);
    }
  }
  // Own texture-space values may have changed, so the count that mi_phen_eval checks against is
  // recomputed.
  state.textureSpaces = textureSpacesNeeded(description);
  return true;
}

Network::Network(std::unique_ptr<NetworkState> state) : state_(std::move(state)) {}

// Runs the owed exit entries and closes the libraries.
Network::~Network() { release(*state_); }

ValueType Network::resultType() const { return state_->rootType; }

int Network::textureSpaces() const { return state_->textureSpaces; }

int Network::instanceCount() const { return static_cast<int>(state_->instances.size()); }

int Network::root() const { return state_->root; }

// at() throws std::out_of_range for an index outside the instances.
ValueType Network::instanceResult(int index) const { return state_->instances.at(index).result; }

size_t Network::instanceResultSize(int index) const { return state_->instances.at(index).resultSize; }

} // namespace qzhost
