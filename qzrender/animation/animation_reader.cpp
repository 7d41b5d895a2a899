// readAnimation: the file's fields, checked for what they are without the
// scene; the scene's names and types are checked when a key is applied.
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "animation.h"
#include "json_tree.h"
#include "numbers.h"
#include "token_stream.h"

namespace qzanim {
namespace {

using Kind = JsonNode::Kind;

// The names stand in the order of the Ease enumerators, so an index found here casts straight to
// an Ease, and easeName indexes back by the enumerator's value; reordering either side breaks the
// round trip through animationText.
constexpr const char *kEaseNames[] = {"linear", "in", "out", "in-out", "hold"};

// Names go into messages and scene text: no control characters.
bool hasControl(const std::string &name) { return qzscene::hasControlCharacters(name); }

// Turns one parsed document into an Animation. It keeps the index and frame of the key it is
// reading, so that every failure names its place.
class Reader {
public:
  explicit Reader(const std::string &shownName) : name_(shownName) {}

  // Checks run top-down: the root's kind, unknown members, the version, the optional view
  // instance, then the keys in order. The first problem throws, so later ones go unreported.
  Animation read(const JsonNode &root) {
    Animation animation;
    animation.shownName = name_;
    if (root.kind != Kind::Object)
      fail("", "the file holds " + describeKind(root.kind) + ", not an animation object");
    // Unknown members are refused before any known one is read, so a misspelt "key" reports itself
    // rather than a missing "keys".
    for (const auto &[member, node] : root.members)
      if (member != "qzfractal_animation" && member != "view_instance" && member != "keys")
        fail("", "unknown member \"" + qzscene::shownText(member) +
                     "\" (an animation has qzfractal_animation, view_instance "
                     "and keys)");
    const JsonNode *version = root.member("qzfractal_animation");
    if (!version)
      fail("", "\"qzfractal_animation\" is missing: the file is no qzfractal animation");
    // The number's text is compared, not its value, so only the exact text of kFormatVersion
    // passes; "1.0" or "1e0" fail as another version.
    if (version->kind != Kind::Number || version->text != std::to_string(kFormatVersion))
      fail("\"qzfractal_animation\": ", "version " + shownValue(*version) + " is not one this qzrender reads (" +
                                            std::to_string(kFormatVersion) + ")");
    if (const JsonNode *view = root.member("view_instance")) {
      if (view->kind != Kind::String || view->text.empty() || hasControl(view->text))
        fail("\"view_instance\": ", "takes an instance's name, found " + shownValue(*view));
      animation.viewInstance = view->text;
    }
    const JsonNode *keys = root.member("keys");
    if (!keys)
      fail("", "\"keys\" is missing");
    if (keys->kind != Kind::Array)
      fail("\"keys\": ", "takes an array of keys, found " + shownValue(*keys));
    if (keys->items.empty())
      fail("\"keys\": ", "an animation needs at least one key");
    // key_ is set before readKey so that its failures say "key k". frame_ goes back to -1 until
    // readKey has read a good frame, so a bad frame is reported without one.
    for (size_t k = 0; k < keys->items.size(); ++k) {
      key_ = static_cast<int>(k);
      frame_ = -1;
      animation.keys.push_back(readKey(keys->items[k]));
      // Frames must strictly increase, so equal frames fail too. For example, frames 0, 40, 40
      // fail at key 2, naming key 1 at frame 40. Applying a frame relies on this order to
      // binary-search the keys.
      if (k > 0 && animation.keys[k].frame <= animation.keys[k - 1].frame)
        fail("\"frame\": ", "keys must be in order of their frames, each after the one before: key " +
                                std::to_string(k - 1) + " is at frame " + std::to_string(animation.keys[k - 1].frame));
    }
    return animation;
  }

private:
  // A message is the name, then "key K (frame F): " when inside a key (the frame only once it is
  // read), then the field, then the text. AnimationError escapes the whole of it.
  [[noreturn]] void fail(const std::string &field, const std::string &message) const {
    std::string where = name_ + ": ";
    if (key_ >= 0)
      where += "key " + std::to_string(key_) + (frame_ >= 0 ? " (frame " + std::to_string(frame_) + ")" : "") + ": ";
    throw AnimationError(where + field + message);
  }

  // A value as a message quotes it.
  static std::string shownValue(const JsonNode &node) {
    // Numbers and booleans are shown as written and strings in quotes. Objects, arrays and null
    // are named by their kind only, so a message never quotes a whole subtree.
    switch (node.kind) {
    case Kind::Number:
    case Kind::Boolean:
      return qzscene::shownText(node.text);
    case Kind::String:
      return std::string("\"").append(qzscene::shownText(node.text)).append("\"");
    default:
      return describeKind(node.kind);
    }
  }

  Key readKey(const JsonNode &node) {
    if (node.kind != Kind::Object)
      fail("", "a key is an object, found " + shownValue(node));
    const JsonNode *frame = node.member("frame");
    if (!frame)
      fail("", "\"frame\" is missing");
    int64_t number = 0;
    // A non-number such as the string "40" fails here, as does any text readWholeNumber refuses
    // within 0 to kMaxFrame.
    if (frame->kind != Kind::Number ||
        qzscene::readWholeNumber(frame->text, 0, kMaxFrame, &number) != qzscene::NumberRead::ok)
      fail("\"frame\": ", "takes a frame number, 0 to " + std::to_string(kMaxFrame) + ", found " + shownValue(*frame));
    Key key;
    // Setting frame_ here makes every later failure in this key name the frame.
    key.frame = frame_ = static_cast<int>(number);
    for (const auto &[member, value] : node.members) {
      if (member == "frame")
        continue;
      else if (member == "view")
        key.view = readView(value);
      else if (member == "values")
        key.values = readSettings(value, "values");
      else if (member == "connections")
        key.connections = readSettings(value, "connections");
      else if (member == "ease")
        key.ease = readEase(value);
      else
        fail("", "unknown member \"" + qzscene::shownText(member) +
                     "\" (a key has frame, view, values, connections and ease)");
    }
    // A key may give a parameter a value or a connection, not both. The set holds views of names
    // in key.values, which outlives the set.
    std::unordered_set<std::string_view> valued;
    for (const auto &[name, text] : key.values)
      valued.insert(name);
    for (const auto &[name, source] : key.connections)
      if (valued.count(name))
        fail("\"connections\": \"" + qzscene::shownText(name) + "\": ", "the key gives it a value too");
    return key;
  }

  qzscene::ViewRectangle readView(const JsonNode &node) {
    if (node.kind != Kind::Array || node.items.size() != 4)
      fail("\"view\": ", "takes four numbers, left right bottom top, found " + shownValue(node));
    // The bounds are read as float, the type the rectangle holds.
    float bounds[4];
    for (size_t b = 0; b < 4; ++b)
      if (node.items[b].kind != Kind::Number || !qzscene::readFiniteNumber(node.items[b].text, &bounds[b]))
        fail("\"view\": ", shownValue(node.items[b]) + " is not a finite number");
    const qzscene::ViewRectangle view{bounds[0], bounds[1], bounds[2], bounds[3]};
    // The comparisons are strict, so a rectangle of zero width or height fails.
    if (!(view.left < view.right && view.bottom < view.top))
      fail("\"view\": ", "left right bottom top must have left < right and bottom < top");
    return view;
  }

  // "INSTANCE.PARAM": value text (values) or an instance's name (connections).
  std::vector<std::pair<std::string, std::string>> readSettings(const JsonNode &node, const std::string &field) {
    const std::string prefix = "\"" + field + "\": ";
    if (node.kind != Kind::Object)
      fail(prefix, "takes an object of \"INSTANCE.PARAM\" names, found " + shownValue(node));
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto &[name, value] : node.members) {
      // The last dot must have text on both sides: "a.b.c" passes, while ".c", "a." and "abc"
      // fail.
      const size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || hasControl(name))
        fail(prefix, "\"" + qzscene::shownText(name) + "\" is no INSTANCE.PARAM name");
      const std::string where = prefix + "\"" + qzscene::shownText(name) + "\": ";
      if (field == "connections") {
        if (value.kind != Kind::String || value.text.empty() || hasControl(value.text))
          fail(where, "takes the name of the instance whose result it reads, found " + shownValue(value));
        settings.emplace_back(name, value.text);
      } else {
        settings.emplace_back(name, valueText(value, where));
      }
    }
    return settings;
  }

  // A value as --param takes it: the text of a string, a number's text as
  // written, or an array of numbers (a colour) as their texts in a row.
  std::string valueText(const JsonNode &node, const std::string &where) const {
    // The text is kept as written rather than as a parsed number, so --param's reading sees
    // exactly what the file holds. An array such as [1, 0.5, 0, 1] becomes "1 0.5 0 1". An empty
    // array, a boolean, null or an object falls through to the failure.
    if (node.kind == Kind::String || node.kind == Kind::Number)
      return node.text;
    if (node.kind == Kind::Array && !node.items.empty()) {
      std::string text;
      for (const JsonNode &item : node.items) {
        if (item.kind != Kind::Number)
          fail(where, "a colour's array holds numbers only, found " + shownValue(item));
        text += (text.empty() ? "" : " ") + item.text;
      }
      return text;
    }
    fail(where,
         "takes the value as --param reads it (a string, a number or an array of numbers), found " + shownValue(node));
  }

  Ease readEase(const JsonNode &node) const {
    // Only the exact lowercase names match; anything else, including a non-string, fails.
    if (node.kind == Kind::String)
      for (size_t e = 0; e < std::size(kEaseNames); ++e)
        if (node.text == kEaseNames[e])
          return static_cast<Ease>(e);
    fail("\"ease\": ", "takes \"linear\", \"in\", \"out\", \"in-out\" or \"hold\", found " + shownValue(node));
  }

  std::string name_;
  int key_ = -1, frame_ = -1;
};

} // namespace

const char *easeName(Ease ease) { return kEaseNames[static_cast<size_t>(ease)]; }

Animation readAnimation(const std::string &text, const std::string &shownName) {
  // The size is checked before parsing. The message gives kMaxFileSize in MiB by shifting out 20
  // bits.
  if (text.size() > qzscene::kMaxFileSize)
    throw AnimationError(shownName + ": larger than " + std::to_string(qzscene::kMaxFileSize >> 20) + " MiB");
  JsonNode root;
  try {
    root = parseJson(text);
  } catch (const std::runtime_error &error) {
    // A parse failure keeps the parser's own text after the file's name.
    throw AnimationError(shownName + ": not JSON: " + error.what());
  }
  return Reader(shownName).read(root);
}

// front() and back() rely on read refusing an empty key list; an Animation built by other means
// needs at least one key.
int firstFrame(const Animation &animation) { return animation.keys.front().frame; }

int lastFrame(const Animation &animation) { return animation.keys.back().frame; }

} // namespace qzanim
