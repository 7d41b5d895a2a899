/*
 * Turns a raw request target into a decoded path and query fields, then reads from those fields
 * the tile, page view, parameter state and plane rectangle the server works on. parseTarget runs
 * first; the other readers take its Target through one, all and has, together with the local
 * number and split helpers. Any malformed or out-of-range input ends in a RequestError with an
 * HTTP status rather than a partly filled result.
 */
#include "request.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numbers.h"

namespace qzexplore {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// A '%' needs two more characters that are both hex digits, so "%4" at the end of the text or
// "%zz" is refused; `plusIsSpace` is set only for the query. A zero byte, literal or from "%00",
// is refused, so decoded text never holds an embedded NUL.
std::string decoded(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
      if (high < 0 || low < 0)
        throw RequestError(400, "malformed %-escape in the request");
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      c = ' ';
    }
    if (c == '\0')
      throw RequestError(400, "NUL byte in the request");
    out.push_back(c);
  }
  return out;
}

template <typename T> T number(const std::string &text, const char *what, int64_t low, int64_t high) {
  int64_t value = 0;
  switch (qzscene::readWholeNumber(text, low, high, &value)) {
  case qzscene::NumberRead::ok:
    break;
  case qzscene::NumberRead::malformed:
    throw RequestError(400, std::string(what) + " is not a whole number");
  case qzscene::NumberRead::outOfRange:
    throw RequestError(400, std::string(what) + " is out of range");
  }
  // Every caller picks low and high within T's range, so this narrowing keeps the value read.
  return static_cast<T>(value);
}

// Keeps empty pieces, so "/tile/3/1/2.png" split on '/' gives "", "tile", "3", "1", "2.png", and
// an empty text gives one empty part.
std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos)
      return parts;
    start = at + 1;
  }
}

// Tile numbers stay where doubles hold them exactly, and a tile's corners
// stay finite as scalars.
constexpr int64_t kMaxTileIndex = int64_t{1} << 52;

} // namespace

int64_t wholeNumber(const std::string &text, const char *what, int64_t low, int64_t high) {
  return number<int64_t>(text, what, low, high);
}

std::vector<std::string> Target::all(std::string_view name) const {
  std::vector<std::string> values;
  for (const QueryField &field : query)
    if (field.name == name)
      values.push_back(field.value);
  return values;
}

// Scans the whole query instead of stopping at the first match, so that a repeated field is
// refused.
const std::string &Target::one(std::string_view name) const {
  const QueryField *found = nullptr;
  for (const QueryField &field : query)
    if (field.name == name) {
      if (found)
        throw RequestError(400, "\"" + std::string(name) + "\" is given twice");
      found = &field;
    }
  if (!found)
    throw RequestError(400, "\"" + std::string(name) + "\" is missing");
  return found->value;
}

bool Target::has(std::string_view name) const {
  return std::any_of(query.begin(), query.end(), [&](const QueryField &field) { return field.name == name; });
}

// The length is checked on the raw target before any decoding. The path keeps '+' as it is; empty
// query fields, such as the one between the two '&' in "a=1&&b=2", are dropped, and a field
// without '=' gets an empty value.
Target parseTarget(std::string_view target) {
  if (target.size() > kMaxTargetLength)
    throw RequestError(414, "the request is too long");
  Target parsed;
  const size_t question = target.find('?');
  parsed.path = decoded(target.substr(0, question), false);
  if (parsed.path.empty() || parsed.path[0] != '/')
    throw RequestError(400, "the path must start with /");
  if (question == std::string_view::npos)
    return parsed;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (field.empty())
      continue;
    // Checked before each field is added, so at most kMaxQueryFields are stored.
    if (parsed.query.size() >= kMaxQueryFields)
      throw RequestError(414, "the request has too many fields");
    const size_t equals = field.find('=');
    QueryField &out = parsed.query.emplace_back();
    out.name = decoded(field.substr(0, equals), true);
    if (equals != std::string_view::npos)
      out.value = decoded(field.substr(equals + 1), true);
  }
  return parsed;
}

// Fields keep the order they were sent in; only the presence of '=' is checked here.
ParameterState parameterState(const Target &target) {
  ParameterState state;
  state.values = target.all("p");
  state.connections = target.all("c");
  for (const auto *list : {&state.values, &state.connections})
    for (const std::string &entry : *list)
      if (entry.find('=') == std::string::npos)
        throw RequestError(400, "expected INSTANCE.PARAM=VALUE, found \"" + entry.substr(0, 80) + "\"");
  return state;
}

// For values {"a.b=1"} and no connections the key is "1;5:a.b=10;", the trailing "0;" being the
// empty connection list.
std::string ParameterState::key() const {
  // Lengths first, so that no two different states give the same text.
  std::string text;
  for (const auto *list : {&values, &connections}) {
    text += std::to_string(list->size()) + ";";
    for (const std::string &entry : *list)
      text += std::to_string(entry.size()) + ":" + entry;
  }
  return text;
}

bool PageView::holds(const TileAddress &tile) const {
  // One tile of margin: the page may ask for a tile just past its edge.
  return tile.z == z && tile.x >= x0 - 1 && tile.x <= x1 + 1 && tile.y >= y0 - 1 && tile.y <= y1 + 1;
}

TileRequest parseTileRequest(const Target &target, const std::string &kind, const std::string &extension) {
  // /tile/Z/X/Y.png
  const std::vector<std::string> parts = split(target.path, '/');
  // The last part must be longer than `stem`, the extension's length, so "/tile/3/1/.png" is
  // refused; the row is what remains once the extension is cut off, "2" for "2.png".
  const size_t stem = extension.size();
  if (parts.size() != 5 || !parts[0].empty() || parts[1] != kind || parts[4].size() <= stem ||
      parts[4].substr(parts[4].size() - stem) != extension)
    throw RequestError(404, "no such " + kind + " path (expected /" + kind + "/Z/X/Y" + extension + ")");
  TileRequest request;
  request.tile.z = number<int>(parts[2], "the zoom", 0, kMaxZoom);
  request.tile.x = number<int64_t>(parts[3], "the tile column", -kMaxTileIndex, kMaxTileIndex);
  request.tile.y =
      number<int64_t>(parts[4].substr(0, parts[4].size() - stem), "the tile row", -kMaxTileIndex, kMaxTileIndex);
  // Read first as any number up to 2^20, so that text that is no number gets its own message, then
  // narrowed to the four accepted sides; without "size" the tile is 256 pixels.
  const int size = target.has("size") ? number<int>(target.one("size"), "the tile size", 0, 1 << 20) : 256;
  if (size != 512 && size != 256 && size != 64 && size != 32)
    throw RequestError(400, "the tile size must be 512, 256, 64 or 32");
  request.tile.size = size;

  PageView &page = request.page;
  // Once "s" is given, "g" and "in" are required as well, since one() throws when either is
  // missing.
  if (target.has("s")) {
    page.session = target.one("s");
    if (page.session.size() > 64)
      throw RequestError(400, "the session name is too long");
    page.generation = number<uint64_t>(target.one("g"), "the view generation", 0, INT64_MAX);
    const std::vector<std::string> range = split(target.one("in"), ',');
    if (range.size() != 5)
      throw RequestError(400, "\"in\" takes Z,X0,Y0,X1,Y1");
    page.z = number<int>(range[0], "the page's zoom", 0, kMaxZoom);
    page.x0 = number<int64_t>(range[1], "the page's tiles", -kMaxTileIndex, kMaxTileIndex);
    page.y0 = number<int64_t>(range[2], "the page's tiles", -kMaxTileIndex, kMaxTileIndex);
    // The upper bound's minimum is the lower bound just read, so X0 = 5 with X1 = 4 is refused and
    // the page's rectangle always holds at least one tile.
    page.x1 = number<int64_t>(range[3], "the page's tiles", page.x0, kMaxTileIndex);
    page.y1 = number<int64_t>(range[4], "the page's tiles", page.y0, kMaxTileIndex);
  } else {
    // A tile asked for on its own (a test, a script): its own view.
    page.z = request.tile.z;
    page.x0 = page.x1 = request.tile.x;
    page.y0 = page.y1 = request.tile.y;
  }
  request.state = parameterState(target);
  return request;
}

// Each bound must be finite and within a float's range; "-2,1,-1.5,1.5" gives left -2, right 1,
// bottom -1.5, top 1.5, and equal bounds on either axis are refused as empty.
PlaneRectangle parseView(const std::string &text) {
  const std::vector<std::string> parts = split(text, ',');
  if (parts.size() != 4)
    throw RequestError(400, "\"view\" takes LEFT,RIGHT,BOTTOM,TOP");
  double bounds[4];
  for (size_t i = 0; i < 4; ++i)
    if (!qzscene::readFiniteNumber(parts[i], &bounds[i]) || std::fabs(bounds[i]) > std::numeric_limits<float>::max())
      throw RequestError(400, "\"view\" holds a bound that is no finite scalar");
  const PlaneRectangle view{bounds[0], bounds[1], bounds[2], bounds[3]};
  if (!(view.left < view.right && view.bottom < view.top))
    throw RequestError(400, "\"view\" is empty (it needs LEFT < RIGHT and BOTTOM < TOP)");
  return view;
}

} // namespace qzexplore
