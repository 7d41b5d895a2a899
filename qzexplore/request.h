// What the page asks of the server, read from a request's target (the path
// and its query, as sent): which tile, which view the page shows, and the
// page's parameter values and connections. Everything here is untrusted
// input; every mistake is a RequestError with a short text for the answer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shown_text.h"

namespace qzexplore {

// Limits on what one request may carry, beyond which it is refused before
// any work: they keep a hostile page from making the server allocate.
constexpr size_t kMaxTargetLength = 16384;
constexpr size_t kMaxQueryFields = 4096;
constexpr int kMaxZoom = 120;
constexpr int kMaxRenderArguments = 64;

class RequestError : public std::runtime_error {
public:
  // `status` is the HTTP status to answer with (4xx, or 5xx for the
  // server's own failures); `field` names the parameter (INSTANCE.PARAM)
  // the message is about, when it is one. The message is escaped as every
  // text for a terminal or a client is.
  RequestError(int status, const std::string &message, std::string field = {})
      : std::runtime_error(qzscene::printableText(message)), status_(status), field_(std::move(field)) {}
  int status() const { return status_; }
  const std::string &field() const { return field_; }

private:
  int status_;
  std::string field_;
};

struct QueryField {
  std::string name, value;
};

struct Target {
  std::string path; // percent-decoded
  std::vector<QueryField> query;
  // The values of every field named `name`, in order.
  std::vector<std::string> all(std::string_view name) const;
  // The one value of `name`; RequestError when it is missing or repeated.
  const std::string &one(std::string_view name) const;
  bool has(std::string_view name) const;
};

// A whole number in low..high; `what` names it in the RequestError.
int64_t wholeNumber(const std::string &text, const char *what, int64_t low, int64_t high);

// Splits a request target into its decoded path and query fields ('+' is
// a space in the query). Malformed escapes, NUL bytes and targets beyond
// the limits are RequestErrors.
Target parseTarget(std::string_view target);

// The page's parameter values, each as qzrender's --param takes it
// (INSTANCE.PARAM=VALUE, query field "p"), and its connections
// (INSTANCE.PARAM=SOURCE, query field "c"), applied in that order.
struct ParameterState {
  std::vector<std::string> values;
  std::vector<std::string> connections;
  // One text that is equal for equal states: the key of cached tiles.
  std::string key() const;
};
ParameterState parameterState(const Target &target);

// A tile of the map. At zoom z the plane is cut into squares of 256 / 2^z
// units; tile (x, y) spans re from x to x + 1 and im from -y - 1 to -y of
// those units (y grows downwards, as on the map). `size` is the tile's
// side in pixels: 256, or 64 or 32 for a coarse picture, or 512 for a fine
// one, the pixels of the 2 x 2 tiles of zoom z + 1 that it covers in one
// answer.
struct TileAddress {
  int z = 0;
  int64_t x = 0, y = 0;
  int size = 256;
  bool operator==(const TileAddress &) const = default;
};

// The tiles the page showed when it asked (inclusive), and its view
// generation: a tile of a page whose newest view no longer holds it is not
// rendered.
struct PageView {
  std::string session;
  uint64_t generation = 0;
  int z = 0;
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool holds(const TileAddress &tile) const;
};

struct TileRequest {
  TileAddress tile;
  PageView page;
  ParameterState state;
};

// GET /tile/Z/X/Y.png?size=S&s=SESSION&g=GEN&in=Z,X0,Y0,X1,Y1&p=...&c=...
// (and /scalars/Z/X/Y.bin, the same fields: `kind` "scalars", `extension` ".bin")
TileRequest parseTileRequest(const Target &target, const std::string &kind = "tile",
                             const std::string &extension = ".png");

// A rectangle of the plane in doubles, "left,right,bottom,top" (query
// field "view"): finite, ordered, within the bounds of a scalar.
struct PlaneRectangle {
  double left = 0, right = 0, bottom = 0, top = 0;
};
PlaneRectangle parseView(const std::string &text);

} // namespace qzexplore
