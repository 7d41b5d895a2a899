// A frame's state put into the scene: at a key exactly the key's, between
// two keys the values interpolated and everything else held.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "animation.h"
#include "interpolation.h"
#include "network_builder.h"

namespace qzanim {
namespace {

using qzscene::Location;
using qzscene::ParameterRef;
using qzscene::Scene;
using qzscene::SceneError;
using qzscene::ValueType;
using qzscene::ViewRectangle;

// These are the parameter names of a view's rectangle that checkAnimation refuses in a key's
// values or connections. The moved rectangle must come from "view" alone.
constexpr std::array<const char *, 4> kBounds = {"left", "right", "bottom", "top"};

// Wraps a place in the animation file as a Location, so that scene functions that report errors by
// Location name the key and field.
Location named(const std::string &text) { return Location{std::make_shared<const std::string>(text), 0, 0, false}; }

// Gives the place in the same form as the reader's messages, for example "anim.json: key 2 (frame
// 40)".
std::string keyPlace(const Animation &animation, size_t key) {
  return animation.shownName + ": key " + std::to_string(key) + " (frame " + std::to_string(animation.keys[key].frame) +
         ")";
}

// "anim.json: key 2 (frame 40): "values": "fractal.iterations"".
Location keyField(const Animation &animation, size_t key, const std::string &field, const std::string &name) {
  return named(keyPlace(animation, key) + ": \"" + field + "\": \"" + qzscene::shownText(name) + "\"");
}

// One parameter's state: its own value, or the instance whose result it reads.
struct State {
  // When true, source holds the state; when false, value does.
  bool connected = false;
  qzscene::Value value{};
  std::string source;
};

// What the scene as read gives the parameter.
State sceneState(const Scene &scene, ParameterRef parameter) {
  // The instance's own assignment wins. Without one, the declaration's default applies,
  // unconnected.
  const qzscene::Instance &instance = scene.instances[parameter.instance];
  if (const qzscene::Assignment *assignment = instance.find(parameter.parameter))
    return {assignment->connected, assignment->value, assignment->source};
  return {false, scene.declarations[instance.declaration].parameters[parameter.parameter].defaultValue, {}};
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// A key's values and connections by parameter name, so that a key of many
// names is read in time linear in them.
class KeySettings {
public:
  // The indexes hold views of the key's names and pointers to its texts, so a KeySettings must not
  // outlive its Key. For a name listed twice, emplace keeps the first.
  explicit KeySettings(const Key &key) : values_(index(key.values)), connections_(index(key.connections)) {}
  const std::string *value(const std::string &name) const { return find(values_, name); }
  const std::string *connection(const std::string &name) const { return find(connections_, name); }

private:
  using Index = std::unordered_map<std::string_view, const std::string *>;
  static Index index(const Settings &settings) {
    Index byName;
    for (const auto &[name, text] : settings)
      byName.emplace(name, &text);
    return byName;
  }
  static const std::string *find(const Index &byName, const std::string &name) {
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
  }
  Index values_, connections_;
};

// What key `k` gives the parameter `name`: its value, its connection, or
// the scene's state.
State keyState(const Scene &scene, const Animation &animation, size_t k, const KeySettings &key,
               const std::string &name, ParameterRef parameter) {
  // A value is looked up before a connection. It is parsed for the parameter's type, with key k's
  // field as its place, so a wrong type throws naming that key. When the key names neither, the
  // scene's state stands in, which holds a parameter named only by the other key at its scene
  // value on this side.
  if (const std::string *text = key.value(name))
    return {false, qzscene::readParameterValue(scene, parameter, *text, keyField(animation, k, "values", name)), {}};
  if (const std::string *source = key.connection(name))
    return {true, {}, *source};
  return sceneState(scene, parameter);
}

struct Link {
  ParameterRef parameter;
  std::string source;
  Location where;
};

// Connections go in after every value, and are checked for cycles once all
// are in: a key may turn round a connection that the scene had.
void connectAll(Scene &scene, const std::vector<Link> &links) {
  // All links go in before any cycle is checked. Suppose the scene has a reading b, and the key
  // makes b read a and a read c. Checking right after the first link would see a and b reading
  // each other, a loop the second link removes.
  for (const Link &link : links)
    qzscene::connectParameter(scene, link.parameter, link.source, link.where, false);
  for (const Link &link : links)
    qzscene::checkConnectionCycle(scene, link.parameter, link.source, link.where);
}

template <typename T> T field(const qzscene::Value &value, size_t offset) {
  T number;
  // memcpy reads the number at any byte offset of the value's bytes without relying on their
  // alignment.
  std::memcpy(&number, value.data() + offset, sizeof number);
  return number;
}

template <typename T> void setField(qzscene::Value &value, size_t offset, T number) {
  std::memcpy(value.data() + offset, &number, sizeof number);
}

// Integer and Scalar use the first four bytes. Color is four floats at offsets 0, 4, 8 and 12,
// each mixed on its own. Bytes no case writes stay zero.
qzscene::Value mixValue(ValueType type, const qzscene::Value &from, const qzscene::Value &to, const SegmentTime &time) {
  qzscene::Value value{};
  switch (type) {
  case ValueType::Integer:
    setField(value, 0, mixInteger(field<int32_t>(from, 0), field<int32_t>(to, 0), time));
    break;
  case ValueType::Scalar:
    setField(value, 0, mixScalar(field<float>(from, 0), field<float>(to, 0), time));
    break;
  case ValueType::Color:
    for (size_t c = 0; c < 4; ++c)
      setField(value, 4 * c, mixScalar(field<float>(from, 4 * c), field<float>(to, 4 * c), time));
    break;
  }
  return value;
}

// The key at or before `frame` (the first for a frame before it): the keys
// are in order of their frames.
size_t keyAtOrBefore(const Animation &animation, int frame) {
  // upper_bound finds the first key after `frame`, and the one before it is the answer. With keys
  // at 0, 40 and 99: frame 50 gives key 1, frame 40 gives key 1, and frame 99 gives key 2.
  const auto after = std::upper_bound(animation.keys.begin(), animation.keys.end(), frame,
                                      [](int at, const Key &key) { return at < key.frame; });
  return after == animation.keys.begin() ? 0 : static_cast<size_t>(after - animation.keys.begin()) - 1;
}

void checkFrame(const Animation &animation, int frame) {
  // Both the first and the last key frame lie inside.
  if (frame < firstFrame(animation) || frame > lastFrame(animation))
    throw AnimationError(animation.shownName + ": frame " + std::to_string(frame) +
                         " is outside the animation's frames " + std::to_string(firstFrame(animation)) + " to " +
                         std::to_string(lastFrame(animation)));
}

// The rectangle each key gives: its own, or the scene's.
std::vector<ViewRectangle> keyViews(const Scene &scene, const Animation &animation, int view) {
  std::vector<ViewRectangle> views;
  std::optional<ViewRectangle> own;
  for (const Key &key : animation.keys) {
    // The scene's rectangle is read only once, at the first key without a view. When every key
    // gives a view, it is never read.
    if (!key.view && !own)
      own = qzscene::viewRectangle(scene, view);
    views.push_back(key.view ? *key.view : *own);
  }
  return views;
}

ViewRectangle viewAt(const Animation &animation, const std::vector<ViewRectangle> &views, int frame) {
  const size_t k = keyAtOrBefore(animation, frame);
  // On a key the result is that key's rectangle itself, with no arithmetic, so it matches bit for
  // bit. Between keys, key k + 1 exists because the frame lies before the last key. With keys at 0
  // and 100, frame 25 mixes at step 25 of 100 with key 0's ease.
  if (animation.keys[k].frame == frame)
    return views[k];
  const int steps = animation.keys[k + 1].frame - animation.keys[k].frame;
  return mixView(views[k], views[k + 1], {frame - animation.keys[k].frame, steps, animation.keys[k].ease});
}

// Key `k`'s state exactly: each value read from its text as --param reads it.
void applyKey(Scene &scene, const Animation &animation, size_t k, int view) {
  const Key &key = animation.keys[k];
  // Values are set in file order first, then the connections as one batch, then the rectangle. A
  // parameter this key does not name keeps what the scene gives it.
  for (const auto &[name, text] : key.values) {
    const Location where = keyField(animation, k, "values", name);
    const ParameterRef parameter = qzscene::findParameter(scene, name, where);
    qzscene::setParameterValue(scene, parameter, qzscene::readParameterValue(scene, parameter, text, where), where);
  }
  std::vector<Link> links;
  for (const auto &[name, source] : key.connections) {
    const Location where = keyField(animation, k, "connections", name);
    links.push_back({qzscene::findParameter(scene, name, where), source, where});
  }
  connectAll(scene, links);
  if (view >= 0 && key.view)
    qzscene::setViewRectangle(scene, view, *key.view);
}

// Frame `frame` strictly between key k and the next.
void applyBetween(Scene &scene, const Animation &animation, size_t k, int frame, int view) {
  // This snapshot of the scene as read is what lookups and fallback states read. Values set
  // earlier in the loop below therefore never leak into a later parameter's scene state.
  const Scene read = scene;
  const Key &from = animation.keys[k], &to = animation.keys[k + 1];
  const SegmentTime time{frame - from.frame, to.frame - from.frame, from.ease};
  const std::string place = animation.shownName + ": frame " + std::to_string(frame);
  const KeySettings fromSettings(from), toSettings(to);
  // Every parameter either key names, once; connections last.
  std::vector<std::string> names;
  // Each name is taken once, in this order: from's values, from's connections, to's values, to's
  // connections. The views point into the keys, which outlive this call.
  std::unordered_set<std::string_view> seen;
  for (const Key *key : {&from, &to})
    for (const auto *settings : {&key->values, &key->connections})
      for (const auto &entry : *settings)
        if (seen.insert(entry.first).second)
          names.push_back(entry.first);
  struct Held {
    ParameterRef parameter;
    State state;
    Location where;
  };
  std::vector<Held> held;
  for (const std::string &name : names) {
    // An unknown parameter is reported against the first key that names it, and the field where it
    // is named.
    const bool fromNames = fromSettings.value(name) || fromSettings.connection(name);
    const KeySettings &namedBy = fromNames ? fromSettings : toSettings;
    const ParameterRef parameter = qzscene::findParameter(
        read, name, keyField(animation, fromNames ? k : k + 1, namedBy.value(name) ? "values" : "connections", name));
    const Location where = named(place + ": \"" + qzscene::shownText(name) + "\"");
    const State a = keyState(read, animation, k, fromSettings, name, parameter);
    const State b = keyState(read, animation, k + 1, toSettings, name, parameter);
    // On hold, or when either side is connected, the parameter keeps from's state (its value or
    // its connection) until the next key. For example, a value of 10 before a connection shows 10
    // on every frame between. Otherwise the two values are mixed for the parameter's type at the
    // segment time.
    if (a.connected || b.connected || from.ease == Ease::Hold) {
      held.push_back({parameter, a, where});
      continue;
    }
    const ValueType type =
        read.declarations[read.instances[parameter.instance].declaration].parameters[parameter.parameter].type;
    qzscene::setParameterValue(scene, parameter, mixValue(type, a.value, b.value, time), where);
  }
  // Held values are set before held connections, in the same order applyKey uses.
  for (const Held &value : held)
    if (!value.state.connected)
      qzscene::setParameterValue(scene, value.parameter, value.state.value, value.where);
  for (const Held &link : held)
    if (link.state.connected)
      qzscene::connectParameter(scene, link.parameter, link.state.source, link.where, false);
  // The rectangles come from the snapshot, so a key without a view uses the scene's own rectangle.
  if (view >= 0)
    qzscene::setViewRectangle(scene, view, viewAt(animation, keyViews(read, animation, view), frame));
}

} // namespace

int animatedViewInstance(const Scene &scene, int root, const Animation &animation) {
  // The view moves only when some key gives a "view".
  const bool moved =
      std::any_of(animation.keys.begin(), animation.keys.end(), [](const Key &key) { return key.view.has_value(); });
  if (!moved && animation.viewInstance.empty())
    return -1;
  // A named view instance is looked up even when no key moves it, so a wrong name still throws,
  // but the result is -1 then.
  const int view =
      qzscene::findViewInstance(scene, root, animation.viewInstance, animation.shownName + ": \"view_instance\"");
  return moved ? view : -1;
}

// Interpolates the rectangle alone, leaving the scene untouched.
std::optional<ViewRectangle> frameView(const Scene &scene, int root, const Animation &animation, int frame) {
  checkFrame(animation, frame);
  const int view = animatedViewInstance(scene, root, animation);
  if (view < 0)
    return std::nullopt;
  return viewAt(animation, keyViews(scene, animation, view), frame);
}

void applyFrame(Scene &scene, int root, const Animation &animation, int frame) {
  checkFrame(animation, frame);
  const int view = animatedViewInstance(scene, root, animation);
  const size_t k = keyAtOrBefore(animation, frame);
  // On a key frame only that key is applied. Parameters named by other keys keep the scene's
  // values, which is why `scene` must be fresh.
  if (animation.keys[k].frame == frame)
    applyKey(scene, animation, k, view);
  else
    applyBetween(scene, animation, k, frame, view);
}

void checkAnimation(const Scene &scene, int root, const Animation &animation) {
  const int view = animatedViewInstance(scene, root, animation);
  if (view >= 0) {
    // A key setting a bound of the moved view directly would compete with the interpolated
    // rectangle, so it is refused, naming the key and field.
    const std::string &name = scene.instances[view].name;
    for (size_t k = 0; k < animation.keys.size(); ++k)
      for (const auto *settings : {&animation.keys[k].values, &animation.keys[k].connections})
        for (const auto &entry : *settings)
          for (const char *bound : kBounds)
            if (entry.first == name + "." + bound)
              throw SceneError(
                  keyField(animation, k, settings == &animation.keys[k].values ? "values" : "connections", entry.first),
                  "the animation moves the view of \"" + name + "\": give its rectangle as the key's \"view\"");
    // The scene's own rectangle, where a key takes it, must be one a zoom can move.
    for (const ViewRectangle &rectangle : keyViews(scene, animation, view))
      if (!(rectangle.left < rectangle.right && rectangle.bottom < rectangle.top))
        throw SceneError(scene.instances[view].location,
                         "the view of \"" + name + "\" must have left < right and bottom < top for an animation");
  }
  // Each key gets a fresh copy, as applyFrame requires, so one key's settings cannot hide
  // another's mistakes.
  for (size_t k = 0; k < animation.keys.size(); ++k) {
    Scene copy = scene;
    applyKey(copy, animation, k, view);
  }
}

int firstUnresolvedFrame(const Scene &scene, int root, const Animation &animation, int width, int height) {
  const int view = animatedViewInstance(scene, root, animation);
  if (view < 0)
    return -1;
  // Every frame from first to last is walked in turn, up to kMaxFrame + 1 of them.
  const std::vector<ViewRectangle> views = keyViews(scene, animation, view);
  for (int frame = firstFrame(animation); frame <= lastFrame(animation); ++frame) {
    const ViewRectangle at = viewAt(animation, views, frame);
    // The width is taken in double so that the difference of two close float bounds is not rounded
    // back to float. For example, bounds -2.5 and 1 over 800 pixels give 0.004375.
    const double pixelWidth = (static_cast<double>(at.right) - at.left) / width;
    const double pixelHeight = (static_cast<double>(at.top) - at.bottom) / height;
    if (!qzscene::scalarsHoldPixels(at, pixelWidth, pixelHeight))
      return frame;
  }
  return -1;
}

} // namespace qzanim
