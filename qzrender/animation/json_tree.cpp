#include "json_tree.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

namespace qzanim {
namespace {

// The numbers of a text that nlohmann-json accepts, in document order: runs
// that start with '-' or a digit outside strings (true, false and null hold
// neither).
std::vector<std::string> numberTexts(const std::string &text) {
  std::vector<std::string> numbers;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\')
          ++at;
      ++at;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t start = at;
      while (at < text.size() && (text[at] == '-' || text[at] == '+' || text[at] == '.' || text[at] == 'e' ||
                                  text[at] == 'E' || (text[at] >= '0' && text[at] <= '9')))
        ++at;
      numbers.push_back(text.substr(start, at - start));
    } else {
      ++at;
    }
  }
  return numbers;
}

// Builds the tree from nlohmann-json's events.
class TreeBuilder {
public:
  using json = nlohmann::json;
  explicit TreeBuilder(std::vector<std::string> numbers) : numbers_(std::move(numbers)) {}

  bool null() { return add(JsonNode{}); }
  bool boolean(bool value) { return add(JsonNode{JsonNode::Kind::Boolean, value ? "true" : "false", {}, {}}); }
  bool number_integer(json::number_integer_t) { return number(); }
  bool number_unsigned(json::number_unsigned_t) { return number(); }
  bool number_float(json::number_float_t, const std::string &) { return number(); }
  bool string(std::string &value) { return add(JsonNode{JsonNode::Kind::String, value, {}, {}}); }
  bool binary(json::binary_t &) { return false; } // not in JSON text
  bool start_object(std::size_t) { return open(JsonNode::Kind::Object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonNode::Kind::Array); }
  bool end_array() { return close(); }
  bool key(std::string &name) {
    if (!names_.back().insert(name).second) {
      problem_ = "member \"" + name + "\" is given twice";
      return false;
    }
    key_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) {
    // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." without its tag.
    const std::string message = error.what();
    const size_t tag = message.find("] ");
    problem_ = tag == std::string::npos ? message : message.substr(tag + 2);
    return false;
  }

  const std::string &problem() const { return problem_; }
  JsonNode take() { return std::move(root_); }

private:
  bool number() {
    if (next_ >= numbers_.size()) // cannot happen for text nlohmann-json accepts
      return false;
    return add(JsonNode{JsonNode::Kind::Number, numbers_[next_++], {}, {}});
  }

  // Places a finished value in the array or object being read, or as the root.
  JsonNode *place(JsonNode node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    JsonNode &parent = *open_.back();
    if (parent.kind == JsonNode::Kind::Array) {
      parent.items.push_back(std::move(node));
      return &parent.items.back();
    }
    parent.members.push_back({key_, std::move(node)});
    return &parent.members.back().value;
  }
  bool add(JsonNode node) {
    place(std::move(node));
    return true;
  }
  bool open(JsonNode::Kind kind) {
    if (static_cast<int>(open_.size()) >= kMaxJsonDepth) {
      problem_ = "nested more than " + std::to_string(kMaxJsonDepth) + " deep";
      return false;
    }
    JsonNode node;
    node.kind = kind;
    // Only the newest child of a node being read is ever open, so the
    // pointers on the stack stay valid while its siblings are added later.
    open_.push_back(place(std::move(node)));
    names_.emplace_back();
    return true;
  }
  bool close() {
    open_.pop_back();
    names_.pop_back();
    return true;
  }

  std::vector<std::string> numbers_;
  size_t next_ = 0;
  JsonNode root_;
  std::vector<JsonNode *> open_;
  std::vector<std::unordered_set<std::string>> names_; // the member names of each open object so far
  std::string key_;
  std::string problem_;
};

} // namespace

const JsonNode *JsonNode::member(const std::string &name) const {
  for (const JsonMember &entry : members)
    if (entry.name == name)
      return &entry.value;
  return nullptr;
}

JsonNode parseJson(const std::string &text) {
  // nlohmann-json takes a NUL byte for the end of the text and would accept
  // whatever follows it; JSON has no place for one.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    const size_t lineStart = text.rfind('\n', nul);
    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n'));
    const size_t column = nul - (lineStart == std::string::npos ? 0 : lineStart + 1) + 1;
    throw std::runtime_error("parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                             ": a NUL byte, which JSON text never holds");
  }
  TreeBuilder builder(numberTexts(text));
  if (!nlohmann::json::sax_parse(text, &builder))
    throw std::runtime_error(builder.problem().empty() ? "not JSON" : builder.problem());
  return builder.take();
}

std::string describeKind(JsonNode::Kind kind) {
  switch (kind) {
  case JsonNode::Kind::Null:
    return "null";
  case JsonNode::Kind::Boolean:
    return "true or false";
  case JsonNode::Kind::Number:
    return "a number";
  case JsonNode::Kind::String:
    return "a string";
  case JsonNode::Kind::Array:
    return "an array";
  case JsonNode::Kind::Object:
    return "an object";
  }
  return "";
}

} // namespace qzanim
