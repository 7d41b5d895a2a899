// What the host runtime is asked to load: the plug-in libraries and the
// shader instances of one network, with every parameter's own value or
// connection already resolved. The scene reader builds this; the runtime
// checks it and lays it out in the host's records.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "qzhost/value_type.h"

namespace qzhost {

// One member of a struct result.
struct ResultMember {
  std::string name;
  ValueType type = ValueType::Scalar;
};

// A shader writes a struct result through its result pointer as the record
// of its members in declaration order, each starting where the one before
// ends: scalar and integer 4 bytes, colour 16, so every member lies at a
// multiple of 4 with no padding, as a C struct of miScalar, miInteger and
// miColor members (all of 4-byte alignment) lies on every platform the
// renderer runs on. A plain result is the record of its one value.
constexpr size_t kMaxResultSize = 64;

struct ParameterDescription {
  std::string name;
  ValueType type = ValueType::Scalar;
  // The parameter's own value as it lies in the block (4 or 16 bytes used);
  // ignored when the parameter is connected.
  std::array<unsigned char, 16> value{};
  // Index of the instance whose result feeds this parameter, or -1.
  int connection = -1;
  // With a connection: the member of the source's struct result it reads;
  // 0 for the whole instance (the first member) and for a plain result.
  int member = 0;
  // An integer parameter that picks a texture space (named `texSpace`): the
  // host must serve the index it holds.
  bool textureSpace = false;
};

struct InstanceDescription {
  std::string name;   // the instance's own name, for messages
  std::string shader; // the declared shader, which is also its entry's name
  int declaredVersion = 1;
  ValueType result = ValueType::Scalar;         // a struct's: its first member's type
  std::vector<ResultMember> members;            // a struct result's; empty for a plain one
  std::vector<ParameterDescription> parameters; // declaration order, no gaps
};

// The members' count (1 for a plain result), a member's type, its byte
// offset in the record, and the record's size, by the rule above.
inline int memberCount(const InstanceDescription &instance) {
  return instance.members.empty() ? 1 : static_cast<int>(instance.members.size());
}
inline ValueType memberType(const InstanceDescription &instance, int member) {
  return instance.members.empty() ? instance.result : instance.members.at(member).type;
}
inline size_t memberOffset(const InstanceDescription &instance, int member) {
  size_t offset = 0;
  for (int m = 0; m < member; ++m)
    offset += valueSize(instance.members.at(m).type);
  return offset;
}
inline size_t resultSize(const InstanceDescription &instance) {
  return instance.members.empty() ? valueSize(instance.result) : memberOffset(instance, memberCount(instance));
}

struct NetworkDescription {
  std::vector<std::string> libraries; // paths, in link order
  std::vector<InstanceDescription> instances;
  int root = 0;       // the instance whose result is rendered
  int rootMember = 0; // and the member of it, for a struct result
};

// Why a network could not be loaded, and what it concerns, so the caller
// can point at the place in its own input.
struct LoadError {
  enum class Subject { Library, Instance, Parameter };
  Subject subject = Subject::Instance;
  int index = -1;     // library or instance index
  int parameter = -1; // parameter index within the instance, for Parameter
  std::string message;
};

} // namespace qzhost
