// A JSON document as read, with every number kept as the text it was
// written as: a value is taken from that text the way the scene language
// reads it, never through a double first, and so gets the very bits the
// same text gets from --param or a scene file.
#pragma once

#include <string>
#include <vector>

namespace qzanim {

struct JsonMember;

struct JsonNode {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;                // a number as written, a string's characters, "true" or "false"
  std::vector<JsonNode> items;     // an array's
  std::vector<JsonMember> members; // an object's, in file order

  const JsonNode *member(const std::string &name) const;
};

struct JsonMember {
  std::string name;
  JsonNode value;
};

// Nesting deeper than this is refused: nothing in an animation nests more
// than four deep, and a deep tree would cost its reader's stack.
constexpr int kMaxJsonDepth = 32;

// Parses `text` with nlohmann-json. An object that names a member twice is
// refused. Throws std::runtime_error whose message says where the text
// stops being JSON ("parse error at line 3, column 5: ...").
JsonNode parseJson(const std::string &text);

// "object", "a number", ...: what a node is, as messages say it.
std::string describeKind(JsonNode::Kind kind);

} // namespace qzanim
