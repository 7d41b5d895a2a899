/*
 * Validates a network description before Network::load lays it out and before setValues writes new
 * values. checkNetwork runs the checks in a fixed order: first the root and its rendered member,
 * then each instance's result and parameters, then CycleFinder's walk for cycles and depth, and
 * last SampleCost's per-sample count. The first failure fills the LoadError and ends the check.
 * The order matters for two reasons. The parameter checks bound every connection index before the
 * walks index with them, and SampleCost's loop only ends on an acyclic network.
 * textureSpacesNeeded and valueTypeName serve loading and the error texts.
 */
#include "network_checks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qzhost/network.h"

namespace qzhost {
namespace {

LoadError parameterError(int instance, int parameter, std::string message) {
  return LoadError{LoadError::Subject::Parameter, instance, parameter, std::move(message)};
}

// Picks the article for the type's name: "an" for integer, "a" for the others.
std::string withArticle(ValueType type) {
  return std::string(type == ValueType::Integer ? "an " : "a ") + valueTypeName(type);
}

// Reads the value's first four bytes as an int32_t; memcpy avoids any alignment need on the byte
// storage. The value must hold at least four bytes.
int32_t integerValue(const ParameterDescription &parameter) {
  int32_t value;
  std::memcpy(&value, parameter.value.data(), sizeof value);
  return value;
}

// Reports the instance's first bad parameter. A connection must name an existing instance and
// member whose type equals the parameter's, and a negative connection means an own value. An own
// texture-space value must be below kMaxTextureSpaces. The block size summed over all parameters
// is checked last, after any parameter error.
bool checkParameters(const NetworkDescription &description, int index, LoadError *error) {
  const InstanceDescription &instance = description.instances[index];
  size_t blockSize = 0;
  for (size_t p = 0; p < instance.parameters.size(); ++p) {
    const ParameterDescription &parameter = instance.parameters[p];
    const int at = static_cast<int>(p);
    blockSize += valueSize(parameter.type);
    if (parameter.connection >= 0) {
      if (parameter.connection >= static_cast<int>(description.instances.size())) {
        *error = parameterError(index, at, "connection to an instance that does not exist");
        return false;
      }
      const InstanceDescription &source = description.instances[parameter.connection];
      if (parameter.member < 0 || parameter.member >= memberCount(source)) {
        *error = parameterError(index, at, "connection to a member of \"" + source.name + "\" that does not exist");
        return false;
      }
      const ValueType given = memberType(source, parameter.member);
      if (given != parameter.type) {
        // The member name is added only for a struct result; a plain result is named by the
        // instance alone.
        const std::string sourceName =
            source.members.empty() ? source.name : source.name + "." + source.members[parameter.member].name;
        *error = parameterError(index, at,
                                "parameter \"" + parameter.name + "\" takes " + withArticle(parameter.type) +
                                    ", but \"" + sourceName + "\" gives " + withArticle(given));
        return false;
      }
    } else if (parameter.textureSpace && integerValue(parameter) >= kMaxTextureSpaces) {
      *error = parameterError(index, at,
                              "texture space " + std::to_string(integerValue(parameter)) +
                                  " is not served: qzrender gives every sample texture spaces 0 to " +
                                  std::to_string(kMaxTextureSpaces - 1));
      return false;
    }
  }
  if (blockSize > kMaxBlockSize) {
    *error = LoadError{LoadError::Subject::Instance, index, -1,
                       "parameter block of " + std::to_string(blockSize) + " bytes is larger than the " +
                           std::to_string(kMaxBlockSize) + " bytes qzrender lays out"};
    return false;
  }
  return true;
}

// Depth-first walk along connections. `path` holds (instance, parameter)
// pairs from the walk's start; an instance met again on it closes a cycle.
class CycleFinder {
public:
  explicit CycleFinder(const NetworkDescription &description)
      : description_(description), state_(description.instances.size(), Unvisited) {}

  // Starts a walk from every instance not yet reached, so cycles among instances the root never
  // uses are found too.
  bool run(LoadError *error) {
    for (size_t i = 0; i < description_.instances.size(); ++i)
      if (state_[i] == Unvisited && !visit(static_cast<int>(i), error))
        return false;
    return true;
  }

private:
  enum Mark { Unvisited, OnPath, Done };

  bool visit(int instance, LoadError *error) {
    // Counts the connections on the current path, and the error goes to the last (instance,
    // parameter) pair walked. The limit also bounds this recursion's depth.
    if (static_cast<int>(path_.size()) >= kMaxConnectionDepth) {
      const auto [from, parameter] = path_.back();
      *error = parameterError(from, parameter,
                              "connections nest more than " + std::to_string(kMaxConnectionDepth) + " shaders deep");
      return false;
    }
    state_[instance] = OnPath;
    const auto &parameters = description_.instances[instance].parameters;
    for (size_t p = 0; p < parameters.size(); ++p) {
      const int source = parameters[p].connection;
      if (source < 0)
        continue;
      path_.emplace_back(instance, static_cast<int>(p));
      // A source still on the path closes a cycle. The pair just pushed stays on path_, so
      // describeCycle includes the closing connection.
      if (state_[source] == OnPath) {
        *error = parameterError(instance, static_cast<int>(p), "connection cycle: " + describeCycle(source));
        return false;
      }
      // A Done source was fully walked with no cycle through it, so it is not walked again.
      if (state_[source] == Unvisited && !visit(source, error))
        return false;
      path_.pop_back();
    }
    state_[instance] = Done;
    return true;
  }

  // "a.value <- b.x <- a" for the part of the path from `start` on.
  std::string describeCycle(int start) const {
    // An OnPath instance always has a pair on path_, because visit pushes one before each
    // recursion and before a self-connection is tested, so this search ends within path_.
    size_t first = 0;
    while (path_[first].first != start)
      ++first;
    std::string text;
    for (size_t i = first; i < path_.size(); ++i) {
      const auto &instance = description_.instances[path_[i].first];
      text += instance.name + "." + instance.parameters[path_[i].second].name + " <- ";
    }
    return text + description_.instances[start].name;
  }

  const NetworkDescription &description_;
  std::vector<Mark> state_;
  std::vector<std::pair<int, int>> path_;
};

// What one sample costs the root of an acyclic network: how many shaders run
// (each connection runs its source anew, so runs add up along every path) and
// how deep the calls nest. Worked out once per instance, sources first,
// without recursion; counts stop growing once past the limit.
class SampleCost {
public:
  explicit SampleCost(const NetworkDescription &description)
      : description_(description), runs_(description.instances.size(), 0), depth_(description.instances.size(), 0) {}

  bool check(LoadError *error) {
    // Only instances reachable from the root are measured, since only they run for a sample.
    const int root = description_.root;
    measure(root);
    const std::string &name = description_.instances[root].name;
    // Depth counts the shaders on the longest connection chain, the root included.
    if (depth_[root] > kMaxConnectionDepth) {
      *error =
          LoadError{LoadError::Subject::Instance, root, -1,
                    "connections below \"" + name + "\" nest " + std::to_string(depth_[root]) +
                        " shaders deep, more than the " + std::to_string(kMaxConnectionDepth) + " qzrender allows"};
      return false;
    }
    if (runs_[root] > kMaxShaderRunsPerSample) {
      *error = LoadError{LoadError::Subject::Instance, root, -1,
                         "\"" + name + "\" would run more than " + std::to_string(kMaxShaderRunsPerSample) +
                             " shaders for every sample: each connection runs its shader anew, and these "
                             "connections meet again too often"};
      return false;
    }
    return true;
  }

private:
  void measure(int root) {
    // An instance stays on the stack until every source has a known count: unknown sources are
    // pushed above it, and it is revisited after them. An instance can be pushed several times,
    // and a repeat whose count is already known is popped.
    std::vector<int> pending{root};
    while (!pending.empty()) {
      const int at = pending.back();
      if (runs_[at] != 0) {
        pending.pop_back();
        continue;
      }
      bool sourcesKnown = true;
      for (const ParameterDescription &parameter : description_.instances[at].parameters)
        if (parameter.connection >= 0 && runs_[parameter.connection] == 0) {
          pending.push_back(parameter.connection);
          sourcesKnown = false;
        }
      if (!sourcesKnown)
        continue;
      // Runs add up once per connection, so a source connected twice counts twice. Take a root
      // whose sources b and c both read d: d gives 1, b and c give 2 each, and the root gives 5,
      // with depth 3.
      uint64_t runs = 1;
      int depth = 1;
      for (const ParameterDescription &parameter : description_.instances[at].parameters)
        if (parameter.connection >= 0) {
          // Clamping at one past the limit keeps the count within uint64_t however fast runs grow
          // along meeting paths, and still lets check see that the limit is exceeded.
          runs = std::min(runs + runs_[parameter.connection], kMaxShaderRunsPerSample + 1);
          depth = std::max(depth, depth_[parameter.connection] + 1);
        }
      runs_[at] = runs;
      depth_[at] = depth;
      pending.pop_back();
    }
  }

  const NetworkDescription &description_;
  std::vector<uint64_t> runs_; // 0: not yet known
  // Valid only where runs_ is nonzero.
  std::vector<int> depth_;
};

// A struct result the host can hold in a result slot, whose first member
// gives the instance's own type.
bool checkResult(const NetworkDescription &description, int index, LoadError *error) {
  // A plain result (no members) needs no check. A struct result must fit within kMaxResultSize,
  // and its type must equal its first member's; when both fail, the size is reported.
  const InstanceDescription &instance = description.instances[index];
  if (instance.members.empty())
    return true;
  const size_t size = resultSize(instance);
  if (size > kMaxResultSize || instance.result != instance.members.front().type) {
    *error =
        LoadError{LoadError::Subject::Instance, index, -1,
                  size > kMaxResultSize ? "struct result of " + std::to_string(size) + " bytes is larger than the " +
                                              std::to_string(kMaxResultSize) + " bytes qzrender lays out"
                                        : "the result type is not that of the struct's first member"};
    return false;
  }
  return true;
}

} // namespace

const char *valueTypeName(ValueType type) {
  switch (type) {
  case ValueType::Scalar:
    return "scalar";
  case ValueType::Integer:
    return "integer";
  case ValueType::Color:
    return "color";
  }
  // Reached only for a value outside the three named types.
  return "?";
}

bool checkNetwork(const NetworkDescription &description, LoadError *error) {
  // Also rejects an empty instance list, since every root index fails the bound then.
  if (description.root < 0 || description.root >= static_cast<int>(description.instances.size())) {
    *error = LoadError{LoadError::Subject::Instance, -1, -1, "the network has no instance to render"};
    return false;
  }
  const InstanceDescription &root = description.instances[description.root];
  if (description.rootMember < 0 || description.rootMember >= memberCount(root)) {
    *error = LoadError{LoadError::Subject::Instance, description.root, -1,
                       "the member to render of \"" + root.name + "\" does not exist"};
    return false;
  }
  for (size_t i = 0; i < description.instances.size(); ++i)
    if (!checkResult(description, static_cast<int>(i), error) ||
        !checkParameters(description, static_cast<int>(i), error))
      return false;
  // CycleFinder must pass before SampleCost runs: on a cycle, no instance of the cycle ever gets a
  // known count, and measure would not end.
  return CycleFinder(description).run(error) && SampleCost(description).check(error);
}

int textureSpacesNeeded(const NetworkDescription &description) {
  // Starts at 1 and rises to one past the highest own texture-space value, so own values 0 and 3
  // give 4. Connected texture-space parameters get their value from a shader at sample time, and
  // mi_phen_eval compares that value against this count.
  int needed = 1;
  for (const InstanceDescription &instance : description.instances)
    for (const ParameterDescription &parameter : instance.parameters)
      if (parameter.textureSpace && parameter.connection < 0 && integerValue(parameter) >= needed)
        needed = integerValue(parameter) + 1;
  return needed;
}

} // namespace qzhost
