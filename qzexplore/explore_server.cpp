#include "explore_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "animation_frames.h"
#include "network_builder.h"
#include "numbers.h"
#include "render_jobs.h"
#include "request_failure.h"
#include "route_table.h"
#include "scene_description.h"
#include "scene_text.h"
#include "shown_text.h"
#include "tile_grid.h"
#include "tile_service.h"
#include "view_rectangle.h"
#include "view_values.h"
#include "work_pool.h"

namespace qzexplore {
namespace {

namespace fs = std::filesystem;

// Requests are read by one event loop (epoll), so a connection costs a
// socket and its buffer, never a thread: idle or slow clients cannot starve
// the page. What waits (a tile in the tile queue, a network to load, a
// render to start) runs on threads of its own while its connection is
// suspended.
constexpr unsigned kMaxConnections = 2048;
// The library's own bound on connections lies this far beyond the
// server's, so that the server's (onAccept) is the one that holds.
constexpr unsigned kLibraryConnectionMargin = 16;
// Seconds a connection may stay silent, between requests or within one.
constexpr unsigned kIdleTimeout = 30;
// Connections waiting to be accepted: a burst of new ones is taken at once
// rather than through the client's SYN retries (the kernel caps it at
// net.core.somaxconn).
constexpr unsigned kListenBacklog = 4096;
// A connection's buffer holds its request line and headers whole: larger
// than the bounds below together (16 KiB each), so that those are the
// ones that hold, and the library's own refusal (414 or 431) only comes
// beyond them.
constexpr size_t kConnectionMemory = 64 * 1024;
constexpr size_t kMaxPayload = 64 * 1024;
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kMaxHeaders = 100;
// Threads for the page's checks, and as many for the render dialog's start
// and Cancel; tiles have their own (a thread for every tile that can be
// queued or rendering), so that tiles never hold up the page's other
// requests. Beyond the requests waiting for them, 429.
constexpr size_t kCheckThreads = 4;
constexpr size_t kWaitingChecks = 64;
// Histograms render one at a time (view_values.cpp): one more waits its
// turn on a thread, a few more in the queue.
constexpr size_t kHistogramThreads = 2;
constexpr size_t kWaitingHistograms = 4;
constexpr size_t kReadoutThreads = 2;
constexpr size_t kWaitingReadouts = 16;

std::string contentType(const std::string &path) {
  const std::string extension = fs::path(path).extension().string();
  static const std::map<std::string, std::string> kTypes = {{".html", "text/html; charset=utf-8"},
                                                            {".js", "text/javascript; charset=utf-8"},
                                                            {".css", "text/css; charset=utf-8"},
                                                            {".png", "image/png"},
                                                            {".exr", "image/x-exr"},
                                                            {".tif", "image/tiff"},
                                                            {".pfm", "application/octet-stream"},
                                                            {".mp4", "video/mp4"},
                                                            {".mkv", "video/x-matroska"},
                                                            {".webm", "video/webm"},
                                                            {".mov", "video/quicktime"},
                                                            {".svg", "image/svg+xml"}};
  const auto found = kTypes.find(extension);
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

// A file descriptor closed unless handed on.
class FileDescriptor {
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor &operator=(FileDescriptor &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_ = -1;
};

// An answer as the handlers build it; turned into the library's response
// on the event loop's thread.
struct Answer {
  int status = 200;
  std::string body;
  std::string type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  // A file sent from disk as the connection takes it, instead of `body`:
  // a rendered image can be half a gigabyte, and no download may hold it.
  FileDescriptor file;
  uint64_t fileSize = 0;

  void set_header(const std::string &name, const std::string &value) { headers.emplace_back(name, value); }
  void set_content(std::string content, std::string contentType) {
    body = std::move(content);
    type = std::move(contentType);
  }
};

// Opens a regular file without following a link and without waiting (a
// FIFO would block an open for reading): anything else is no file here.
FileDescriptor openRegular(int folder, const std::string &path) {
  FileDescriptor fd(openat(folder, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
    return {};
  return fd;
}

void sendFile(FileDescriptor fd, const std::string &path, Answer &response) {
  struct stat status {};
  if (fd.get() < 0 || fstat(fd.get(), &status) != 0)
    throw RequestError(404, "no such image");
  response.fileSize = static_cast<uint64_t>(status.st_size);
  response.file = std::move(fd);
  response.type = contentType(path);
}

// The rendered image at `path`, a file of the server's own folder.
void sendFile(const std::string &path, Answer &response) { sendFile(openRegular(AT_FDCWD, path), path, response); }

// Every regular file under the page folder, by its URL path, with its path
// relative to the folder: the only files the server hands out.
std::map<std::string, std::string> pageFiles(const std::string &folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file(error) && !it->is_symlink(error)) {
      const fs::path relative = fs::relative(it->path(), folder);
      files[(fs::path("/") / relative).generic_string()] = relative.generic_string();
    }
  return files;
}

bool isWildcard(const std::string &address) { return address == "0.0.0.0" || address == "::" || address.empty(); }

// Host as the browser sends it, without the port; false when malformed.
bool hostAndPort(const std::string &header, std::string *host, std::string *port) {
  size_t colon = header.rfind(':');
  if (!header.empty() && header[0] == '[') {
    const size_t close = header.find(']');
    if (close == std::string::npos)
      return false;
    *host = header.substr(1, close - 1);
    colon = close + 1 < header.size() && header[close + 1] == ':' ? close + 1 : std::string::npos;
  } else {
    *host = header.substr(0, colon);
  }
  *port = colon == std::string::npos ? "80" : header.substr(colon + 1);
  return !host->empty();
}

bool isAddressLiteral(const std::string &host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The request's headers as the screening needs them.
struct HeaderSummary {
  size_t count = 0, bytes = 0;
  std::vector<std::string> contentLengths;
  size_t hosts = 0;
  bool malformedName = false;
};

MHD_Result summarize(void *cls, MHD_ValueKind, const char *name, const char *value) {
  auto *summary = static_cast<HeaderSummary *>(cls);
  const std::string_view key(name ? name : "");
  ++summary->count;
  // A name with a space or tab in it ("Transfer-Encoding : chunked") is
  // refused, not read as another header than the sender meant.
  if (key.find_first_of(" \t") != std::string_view::npos)
    summary->malformedName = true;
  summary->bytes += key.size() + (value ? std::strlen(value) : 0) + 4; // ": " and CRLF
  if (strcasecmp(key.data(), MHD_HTTP_HEADER_CONTENT_LENGTH) == 0)
    summary->contentLengths.emplace_back(value ? value : "");
  if (strcasecmp(key.data(), MHD_HTTP_HEADER_HOST) == 0)
    ++summary->hosts;
  return MHD_YES;
}

std::string header(MHD_Connection *connection, const char *name) {
  const char *value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

// One byte range of a file ("bytes=A-B", "bytes=A-" or "bytes=-N"):
// false when there is none to serve (no Range, or one not understood, which
// is answered whole).
struct ByteRange {
  uint64_t first = 0, last = 0;
  bool satisfiable = true;
};
bool byteRange(const std::string &text, uint64_t size, ByteRange *range) {
  if (text.rfind("bytes=", 0) != 0)
    return false;
  const std::string spec = text.substr(6);
  const size_t dash = spec.find('-');
  if (dash == std::string::npos)
    return false;
  auto whole = [](const std::string &digits, uint64_t *value) {
    int64_t number = 0;
    if (qzscene::readWholeNumber(digits, 0, INT64_MAX, &number) != qzscene::NumberRead::ok)
      return false;
    *value = static_cast<uint64_t>(number);
    return true;
  };
  const std::string head = spec.substr(0, dash), tail = spec.substr(dash + 1);
  uint64_t a = 0, b = 0;
  if (head.empty()) { // the last N bytes
    if (!whole(tail, &b) || b == 0)
      return false;
    range->first = size - std::min(b, size);
    range->last = size - 1;
    range->satisfiable = size > 0;
    return true;
  }
  if (!whole(head, &a) || (!tail.empty() && (!whole(tail, &b) || b < a)))
    return false;
  range->first = a;
  range->last = tail.empty() ? size - 1 : std::min(b, size - 1);
  range->satisfiable = a < size;
  return true;
}

// What one request holds between the library's calls for it.
struct Exchange {
  std::string target; // as sent: the handlers read it themselves
  std::string body;   // bounded by screen(): kMaxPayload
  bool screened = false;
  bool dispatched = false;
  Answer answer;
  // Set by a worker once `answer` holds its answer; the library then calls
  // again for the resumed connection.
  std::atomic<bool> ready{false};
};

} // namespace

struct ExploreServer::State {
  const ExploreOptions &options;
  const ExploreScene &explore;
  std::map<std::string, std::string> page;
  FileDescriptor pageFolder;
  std::string renderFolder;
  TileService tiles;
  RenderJobs renders;
  PreviewFrames previews;
  // Set when the server stops: histograms and preview frames stop within a
  // band of rows.
  std::atomic<bool> cancelWork{false};
  // Tiles wait in the tile queue on these, a thread for each tile that can
  // be queued or rendering: a tile beyond them waits in this pool's queue.
  WorkPool tileWork;
  // Each kind of work on threads of its own (route_table.h), each with a
  // bounded queue (429 beyond it): checks are never behind a histogram, a
  // Cancel never behind a check.
  WorkPool checkWork;
  WorkPool renderWork;
  WorkPool histogramWork;
  WorkPool readoutWork;
  // A thread for every preview frame that may wait (PreviewFrames bounds
  // them before they are queued), so that previews never hold up the rest.
  WorkPool previewWork;
  MHD_Daemon *daemon = nullptr;
  // Known once the library listens, while its thread already runs: a
  // request before that (on a fixed port) is refused as for another port.
  std::atomic<int> listeningPort{0};
  // Connections open, counted as the library opens and closes them, and
  // the most that may be (kMaxConnections, or fewer descriptors).
  std::atomic<unsigned> openConnections{0};
  unsigned connectionLimit = kMaxConnections;

  std::mutex stopMutex;
  std::condition_variable stopRequested;
  bool stopping = false;

  State(const ExploreOptions &given, const ExploreScene &scene, const std::string &folder,
        const std::string &imageFolder)
      : options(given), explore(scene), page(pageFiles(folder)),
        pageFolder(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), renderFolder(imageFolder),
        tiles(scene, given.threads), renders(scene, imageFolder, given.threads), previews(scene, given.threads),
        tileWork("qzexplore wait", TileServiceLimits{}.queuedTiles + static_cast<size_t>(given.threads),
                 kMaxConnections),
        checkWork("qzexplore check", kCheckThreads, kWaitingChecks),
        renderWork("qzexplore dlg", kCheckThreads, kWaitingChecks),
        histogramWork("qzexplore histo", kHistogramThreads, kWaitingHistograms),
        readoutWork("qzexplore read", kReadoutThreads, kWaitingReadouts),
        previewWork("qzexplore prev", static_cast<size_t>(PreviewFrames::kWaiting), 0) {}

  bool hostAllowed(const std::string &hostHeader) const {
    std::string host, port;
    if (!hostAndPort(hostHeader, &host, &port) || port != std::to_string(listeningPort.load()))
      return false;
    if (host == "localhost" || host == options.bind)
      return true;
    return isWildcard(options.bind) && isAddressLiteral(host);
  }

  // What can be refused from the request line and headers alone, before a
  // body is read: another site's address or page, headers beyond bounds, a
  // body without a stated length, of two stated lengths or beyond its bound,
  // and several ranges.
  void screen(MHD_Connection *connection) const {
    HeaderSummary headers;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, summarize, &headers);
    if (headers.hosts > 1)
      throw RequestError(400, "the request names its host twice");
    if (headers.malformedName)
      throw RequestError(400, "a header's name holds a space");
    if (!hostAllowed(header(connection, MHD_HTTP_HEADER_HOST)))
      throw RequestError(421, "this server answers only to its own address");
    // A browser names the page behind any request but a plain GET; another
    // site's page must not start renders here.
    const char *origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN);
    if (origin && origin != "http://" + header(connection, MHD_HTTP_HEADER_HOST))
      throw RequestError(403, "requests from other sites' pages are refused");
    if (headers.count > kMaxHeaders || headers.bytes > kMaxHeaderBytes)
      throw RequestError(431, "the request's headers are too large");
    if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING))
      throw RequestError(411, "a request body must state its length");
    if (!headers.contentLengths.empty()) {
      // Two lengths would let whatever reads this request after us (a proxy)
      // take another request out of its body.
      int64_t length = 0;
      if (headers.contentLengths.size() > 1 ||
          qzscene::readWholeNumber(headers.contentLengths.front(), 0, INT64_MAX, &length) != qzscene::NumberRead::ok)
        throw RequestError(400, "the request's length is malformed or given twice");
      if (static_cast<uint64_t>(length) > kMaxPayload)
        throw RequestError(413, "the request's body is too large");
    }
    if (header(connection, MHD_HTTP_HEADER_RANGE).find(',') != std::string::npos)
      throw RequestError(416, "one range at a time");
  }

  // A request that makes the server work, refused when a browser sends it
  // for another site's page: an image or a script of that page carries no
  // Origin, but its Sec-Fetch-Site says whose it is. The page's own
  // requests are "same-origin"; an address typed or a bookmark "none".
  static void screenSite(MHD_Connection *connection) {
    const std::string site = header(connection, "Sec-Fetch-Site");
    if (site == "cross-site" || site == "same-site")
      throw RequestError(403, "requests from other sites' pages are refused");
  }

  // ---- What each request does: one handler per route of the table below.

  struct Call {
    const Target &target;
    const std::string &body;
  };
  using Handler = void (State::*)(const Call &, Answer &);

  // Every request the server answers, read in one place (handle()): a path
  // that no route takes is 404, one that another method's route takes 405.
  static const std::vector<Route<Handler>> &routes() {
    static const std::vector<Route<Handler>> table = {
        {"GET", PathMatch::exact, "/scene.json", Pool::eventLoop, false, &State::sceneJson},
        {"GET", PathMatch::prefix, "/tile/", Pool::tiles, true, &State::tile},
        {"GET", PathMatch::prefix, "/scalars/", Pool::tiles, true, &State::scalarTile},
        {"GET", PathMatch::exact, "/check", Pool::checks, true, &State::check},
        {"GET", PathMatch::exact, "/histogram", Pool::histograms, true, &State::histogram},
        {"GET", PathMatch::exact, "/readout", Pool::readouts, true, &State::readout},
        {"GET", PathMatch::exact, "/scene.mi", Pool::eventLoop, false, &State::sceneText},
        {"POST", PathMatch::exact, "/render", Pool::renders, true, &State::startRender},
        {"GET", PathMatch::prefix, "/render/", Pool::eventLoop, false, &State::renderStatus},
        // A cancel is answered once the render has stopped.
        {"DELETE", PathMatch::prefix, "/render/", Pool::renders, true, &State::cancelRender},
        {"GET", PathMatch::prefix, "/renders/", Pool::eventLoop, false, &State::renderedFile},
        {"POST", PathMatch::exact, "/animation/state", Pool::checks, true, &State::animationState},
        {"POST", PathMatch::exact, "/animation/frame.png", Pool::previews, true, &State::animationFrame},
        {"POST", PathMatch::exact, "/animation.json", Pool::checks, true, &State::animationJson},
        {"GET", PathMatch::pageFile, "", Pool::eventLoop, false, &State::pageFile},
    };
    return table;
  }

  WorkPool *poolOf(Pool pool) {
    switch (pool) {
    case Pool::eventLoop:
      return nullptr;
    case Pool::tiles:
      return &tileWork;
    case Pool::checks:
      return &checkWork;
    case Pool::renders:
      return &renderWork;
    case Pool::histograms:
      return &histogramWork;
    case Pool::readouts:
      return &readoutWork;
    case Pool::previews:
      return &previewWork;
    }
    return nullptr;
  }

  bool isPageFile(const std::string &path) const { return page.count(path == "/" ? "/index.html" : path) != 0; }

  // Every refusal's text goes out here, its control characters escaped:
  // it quotes what the request sent.
  static void refuse(const RequestError &error, Answer &response) {
    response = Answer{};
    response.status = error.status();
    if (!error.field().empty())
      response.set_header("X-Qz-Field", qzscene::printableText(error.field()));
    response.set_content(qzscene::printableText(error.what()) + "\n", "text/plain; charset=utf-8");
  }

  void answer(Handler handler, const Call &call, Answer &response) {
    try {
      (this->*handler)(call, response);
    } catch (...) {
      refuse(requestFailure(std::current_exception()), response);
    }
  }

  void sceneJson(const Call &, Answer &response) {
    response.set_content(sceneDescription(explore), "application/json");
  }

  void tile(const Call &call, Answer &response) {
    uint64_t sourceCalls = 0;
    const std::shared_ptr<const std::string> png = tiles.tile(parseTileRequest(call.target), &sourceCalls);
    response.set_header("Cache-Control", "private, max-age=86400");
    response.set_header("X-Qz-Source-Calls", std::to_string(sourceCalls));
    response.set_content(*png, "image/png");
  }

  // The view instance's results for a tile, which the page colours itself.
  void scalarTile(const Call &call, Answer &response) {
    const std::shared_ptr<const std::string> scalars = tiles.scalars(parseTileRequest(call.target, "scalars", ".bin"));
    response.set_header("Cache-Control", "private, max-age=86400");
    response.set_content(*scalars, "application/octet-stream");
  }

  // The page's state, as the tiles would take it, and the network the
  // plug-ins then accept, as qzrender --check does; then the declared
  // ranges that the page holds typed values to.
  void check(const Call &call, Answer &response) {
    const ParameterState state = parameterState(call.target);
    const qzscene::Scene scene = sceneWithState(explore, state);
    checkNetwork(explore, scene, state);
    checkRanges(explore, scene, state);
    response.set_content("ok\n", "text/plain");
  }

  void histogram(const Call &call, Answer &response) {
    response.set_content(histogramJson(explore, call.target, options.threads, &cancelWork), "application/json");
  }

  void readout(const Call &call, Answer &response) {
    response.set_content(readoutJson(explore, call.target), "application/json");
  }

  void startRender(const Call &call, Answer &response) {
    const Target &target = call.target;
    const std::string session = target.has("s") ? target.one("s") : ""; // the page's, as its tiles give it
    const std::string format = target.has("format") ? target.one("format") : "png";
    // A movie's view and state are its keys'; a still's the page's.
    const int id = call.body.empty() ? renders.start(parameterState(target), parseView(target.one("view")),
                                                     target.all("a"), format, session)
                                     : renders.startMovie(call.body, target.all("a"), format, session);
    response.set_content(nlohmann::ordered_json{{"id", id}}.dump(), "application/json");
  }

  void renderStatus(const Call &call, Answer &response) { answerRenderStatus(call.target.path, false, response); }
  void cancelRender(const Call &call, Answer &response) { answerRenderStatus(call.target.path, true, response); }

  void renderedFile(const Call &call, Answer &response) {
    const std::string name = call.target.path.substr(std::string_view("/renders/").size());
    const std::string file = renders.imagePath(name);
    if (file.empty())
      throw RequestError(404, "no such image");
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    sendFile(file, response);
  }

  void animationState(const Call &call, Answer &response) {
    response.set_content(animationStateJson(explore, call.body, call.target), "application/json");
  }

  void animationFrame(const Call &call, Answer &response) {
    response.set_content(previews.frame(call.body, call.target, &cancelWork), "image/png");
  }

  void animationJson(const Call &call, Answer &response) {
    response.set_header("Content-Disposition", "attachment; filename=\"animation.json\"");
    response.set_content(animationFile(explore, call.body), "application/json");
  }

  void pageFile(const Call &call, Answer &response) {
    const std::string &path = call.target.path;
    sendPageFile(page.at(path == "/" ? "/index.html" : path), response);
  }

  // The page's file as it is now: still a regular file reached through no
  // link (it may have been replaced since the start).
  void sendPageFile(const std::string &relative, Answer &response) {
    int folder = pageFolder.get();
    FileDescriptor parent;
    const fs::path path(relative);
    for (auto part = path.begin(); part != path.end() && std::next(part) != path.end(); ++part) {
      parent = FileDescriptor(openat(folder, part->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (parent.get() < 0)
        throw RequestError(404, "no such page");
      folder = parent.get();
    }
    FileDescriptor fd = openRegular(folder, path.filename().string());
    if (fd.get() < 0)
      throw RequestError(404, "no such page");
    sendFile(std::move(fd), relative, response);
  }

  void sceneText(const Call &call, Answer &response) {
    const Target &target = call.target;
    qzscene::Scene scene = sceneWithState(explore, parameterState(target));
    const PlaneRectangle view = parseView(target.one("view"));
    const double width =
        target.has("width") ? static_cast<double>(wholeNumber(target.one("width"), "the width", 1, 65536)) : 1.0;
    qzscene::setViewRectangle(scene, explore.viewInstance, scalarView(view, width));
    if (target.has("download")) {
      std::string name = fs::path(explore.scene.path).stem().string() + "-explored.mi";
      for (char &c : name)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
          c = '_';
      response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    }
    response.set_content(qzscene::sceneText(scene, explore.root), "text/plain; charset=utf-8");
  }

  // GET or DELETE /render/N: the render's status, once stopped for a cancel.
  void answerRenderStatus(const std::string &path, bool cancel, Answer &response) {
    const std::string idText = path.substr(std::string_view("/render/").size());
    int64_t id = 0;
    if (qzscene::readWholeNumber(idText, 0, INT_MAX, &id) != qzscene::NumberRead::ok)
      throw RequestError(404, "no such render");
    const RenderStatus status = cancel ? renders.cancel(static_cast<int>(id)) : renders.status(static_cast<int>(id));
    nlohmann::ordered_json json;
    json["state"] = status.state;
    // Whole progress (0 and 1) as a whole number, as the page has always
    // been given it.
    if (status.progress == std::floor(status.progress) && std::fabs(status.progress) < 1e15)
      json["progress"] = static_cast<int64_t>(status.progress);
    else
      json["progress"] = status.progress;
    json["message"] = status.message;
    if (!status.file.empty())
      json["file"] = "/renders/" + status.file;
    // Messages are qzrender's, which may hold bytes of a file name that are
    // not UTF-8: replaced rather than refused.
    response.set_content(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  }

  // ---- The library's side: each request is screened once its headers
  // are in, its body (bounded) read and dropped, and then answered here, or
  // by a worker while the connection is suspended.

  MHD_Result handle(MHD_Connection *connection, const char *method, const char *uploadData, size_t *uploadSize,
                    Exchange &exchange) {
    if (!exchange.screened) {
      exchange.screened = true;
      try {
        screen(connection);
      } catch (...) {
        refuse(requestFailure(std::current_exception()), exchange.answer);
        // A body the request may still bring is not read: the connection ends.
        exchange.answer.set_header("Connection", "close");
        return send(connection, exchange.answer);
      }
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      // Its stated length is bounded above; what comes beyond it is dropped.
      if (exchange.body.size() < kMaxPayload)
        exchange.body.append(uploadData, std::min(*uploadSize, kMaxPayload - exchange.body.size()));
      *uploadSize = 0;
      return MHD_YES;
    }
    if (exchange.dispatched) {
      if (!exchange.ready.load())
        return MHD_YES; // cannot happen while suspended; asked again after resuming
      return send(connection, exchange.answer);
    }
    exchange.dispatched = true;
    try {
      return dispatch(connection, method ? method : "", exchange);
    } catch (...) {
      // Nothing may leave the library's callback: the server's own failure
      // (memory) is a 5xx like the handlers'.
      refuse(requestFailure(std::current_exception()), exchange.answer);
      return send(connection, exchange.answer);
    }
  }

  // The route table's answer for the request, at once or from its pool.
  MHD_Result dispatch(MHD_Connection *connection, const std::string &method, Exchange &exchange) {
    Target target = parseTarget(exchange.target);
    const RouteFound found =
        findRoute(routes(), method, target.path, [this](const std::string &path) { return isPageFile(path); });
    if (found.index < 0) {
      if (found.allowed.empty())
        throw RequestError(404, "no such page");
      refuse(RequestError(405, "method not allowed"), exchange.answer);
      exchange.answer.set_header("Allow", found.allowed);
      return send(connection, exchange.answer);
    }
    const Route<Handler> &route = routes()[static_cast<size_t>(found.index)];
    if (route.doesWork)
      screenSite(connection);
    // A preview frame takes its place in the queue before it is queued, or
    // is refused at once.
    std::shared_ptr<void> place;
    if (route.pool == Pool::previews)
      place = previews.admit(target.has("s") ? target.one("s") : "");
    WorkPool *pool = poolOf(route.pool);
    if (!pool) {
      answer(route.handler, Call{target, exchange.body}, exchange.answer);
      return send(connection, exchange.answer);
    }
    auto task = [this, connection, &exchange, handler = route.handler, target = std::move(target),
                 place](bool stoppingNow) {
      if (stoppingNow)
        refuse(RequestError(503, "the server is stopping"), exchange.answer);
      else
        answer(handler, Call{target, exchange.body}, exchange.answer);
      exchange.ready.store(true);
      MHD_resume_connection(connection);
    };
    switch (pool->submit(std::move(task), [connection] { MHD_suspend_connection(connection); })) {
    case WorkPool::Submitted::queued:
      return MHD_YES;
    case WorkPool::Submitted::full:
      throw RequestError(429, "too many requests of this kind are waiting; ask again later");
    case WorkPool::Submitted::noThread:
      throw RequestError(503, "the server cannot start a thread for this request; ask again later");
    case WorkPool::Submitted::stopping:
      break;
    }
    throw RequestError(503, "the server is stopping");
  }

  MHD_Result send(MHD_Connection *connection, Answer &answer) {
    int status = answer.status;
    MHD_Response *response = nullptr;
    if (answer.file.get() >= 0) {
      uint64_t offset = 0, length = answer.fileSize;
      ByteRange range;
      if (status == 200 && byteRange(header(connection, MHD_HTTP_HEADER_RANGE), answer.fileSize, &range)) {
        if (!range.satisfiable) {
          refuse(RequestError(416, "the range lies beyond the file"), answer);
          answer.set_header("Content-Range", "bytes */" + std::to_string(length));
          return send(connection, answer);
        }
        status = 206;
        offset = range.first;
        length = range.last - range.first + 1;
        answer.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                               "/" + std::to_string(answer.fileSize));
      }
      // The library owns the descriptor from here, and closes it.
      response = MHD_create_response_from_fd_at_offset64(length, answer.file.get(), offset);
      if (response)
        answer.file.release();
      answer.set_header("Accept-Ranges", "bytes");
    } else {
      response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
      return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.type.c_str());
    for (const auto &[name, value] : answer.headers)
      MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued;
  }

  static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *, const char *method, const char *,
                              const char *uploadData, size_t *uploadSize, void **context) {
    if (!*context) {
      // The first call for this request: its target as sent, kept by the
      // URI callback in the connection's own context.
      const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      auto *exchange = new Exchange;
      if (info && info->socket_context)
        exchange->target = *static_cast<std::string *>(info->socket_context);
      *context = exchange;
    }
    return static_cast<State *>(cls)->handle(connection, method, uploadData, uploadSize,
                                             *static_cast<Exchange *>(*context));
  }

  // The library reports only the requests it hands over as completed, so
  // what the URI callback keeps belongs to the connection, not the request:
  // a request refused by the library itself leaves nothing behind.
  static void onConnection(void *cls, MHD_Connection *, void **socketContext, MHD_ConnectionNotificationCode code) {
    auto *state = static_cast<State *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      *socketContext = new std::string;
      ++state->openConnections;
    } else {
      delete static_cast<std::string *>(*socketContext);
      *socketContext = nullptr;
      --state->openConnections;
    }
  }

  // Beyond the bound a new connection is closed at once. The library's own
  // bound (set a little higher) would instead stop accepting and leave new
  // connections waiting, unanswered, in the listen backlog.
  static MHD_Result onAccept(void *cls, const sockaddr *, socklen_t) {
    const auto *state = static_cast<const State *>(cls);
    return state->openConnections.load() < state->connectionLimit ? MHD_YES : MHD_NO;
  }

  // The target as sent, kept for parseTarget(). The library would also
  // copy every query field into the connection's memory (some 60 bytes
  // each beside the text), which runs out near a thousand fields, far below
  // the 4096 that parseTarget() takes, and it then drops the connection
  // without an answer: it is handed an empty query instead, which it reads
  // in place after this call (the server never asks it for a query field).
  static void *onUri(void *, const char *uri, MHD_Connection *connection) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info && info->socket_context)
      *static_cast<std::string *>(info->socket_context) = uri ? uri : "";
    if (char *query = uri ? const_cast<char *>(std::strchr(uri, '?')) : nullptr)
      query[1] = '\0';
    return nullptr;
  }

  static void onCompleted(void *, MHD_Connection *, void **context, MHD_RequestTerminationCode) {
    delete static_cast<Exchange *>(*context);
    *context = nullptr;
  }

  // Stops in the order that lets nothing wait: queued tiles fail at once,
  // every suspended connection gets its answer, and only then the library
  // stops (it must not be stopped while a connection is suspended).
  void shutDown() {
    cancelWork = true;
    renders.stop();
    tiles.stop();
    for (WorkPool *pool : {&tileWork, &checkWork, &renderWork, &histogramWork, &readoutWork, &previewWork})
      pool->stop();
    if (daemon)
      MHD_stop_daemon(daemon);
    daemon = nullptr;
  }
};

ExploreServer::ExploreServer(const ExploreOptions &options, const ExploreScene &explore,
                             const std::string &pageFolder) {
  std::string folder = (fs::temp_directory_path() / ("qzexplore-" + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(folder.data()))
    throw std::runtime_error("cannot make a folder for renders in " + fs::temp_directory_path().string());
  try {
    state_ = std::make_unique<State>(options, explore, pageFolder, folder);
    if (state_->page.find("/index.html") == state_->page.end() || state_->pageFolder.get() < 0)
      throw std::runtime_error("the page is missing: no index.html in \"" + pageFolder + "\"");
  } catch (...) {
    // No destructor runs for a server that was never made: its folder goes here.
    state_.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }
}

ExploreServer::~ExploreServer() {
  state_->shutDown();
  const std::string folder = state_->renderFolder;
  state_.reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

int ExploreServer::bind() {
  State &state = *state_;
  const std::string failure = "cannot listen on " + state.options.bind + " port " + std::to_string(state.options.port);
  // Every connection is a descriptor: take what the system allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  // Descriptors beside the connections': the scene's files, the plug-ins,
  // renders, downloads.
  const rlim_t spare = 256;
  const unsigned connections = files.rlim_cur > spare + 16
                                   ? static_cast<unsigned>(std::min<rlim_t>(kMaxConnections, files.rlim_cur - spare))
                                   : 16;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo *found = nullptr;
  const std::string bindAddress =
      isWildcard(state.options.bind) && state.options.bind.empty() ? "0.0.0.0" : state.options.bind;
  if (getaddrinfo(bindAddress.c_str(), std::to_string(state.options.port).c_str(), &hints, &found) != 0 || !found)
    throw std::runtime_error(failure);
  sockaddr_storage address{};
  std::memcpy(&address, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof address));
  const bool ipv6 = found->ai_family == AF_INET6;
  freeaddrinfo(found);

  // The library's default: SO_REUSEADDR, so that a restart can take the
  // port at once, but not SO_REUSEPORT, which would let a second server
  // take the same port and half of this one's connections.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  // An IPv6 wildcard takes IPv4 clients too, as the system's sockets do.
  if (ipv6)
    flags |= MHD_USE_DUAL_STACK;
  state.connectionLimit = connections;
  state.daemon = MHD_start_daemon(flags, 0, &State::onAccept, &state, &State::onRequest, &state, MHD_OPTION_SOCK_ADDR,
                                  reinterpret_cast<sockaddr *>(&address), MHD_OPTION_CONNECTION_LIMIT,
                                  connections + kLibraryConnectionMargin, MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeout,
                                  MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_LISTEN_BACKLOG_SIZE,
                                  kListenBacklog, MHD_OPTION_URI_LOG_CALLBACK, &State::onUri, nullptr,
                                  MHD_OPTION_NOTIFY_COMPLETED, &State::onCompleted, nullptr,
                                  MHD_OPTION_NOTIFY_CONNECTION, &State::onConnection, &state, MHD_OPTION_END);
  if (!state.daemon)
    throw std::runtime_error(failure);
  const MHD_DaemonInfo *info = MHD_get_daemon_info(state.daemon, MHD_DAEMON_INFO_BIND_PORT);
  if (!info || info->port == 0) {
    MHD_stop_daemon(state.daemon);
    state.daemon = nullptr;
    throw std::runtime_error(failure);
  }
  state.listeningPort = info->port;
  return info->port;
}

void ExploreServer::serve() {
  State &state = *state_;
  {
    std::unique_lock lock(state.stopMutex);
    state.stopRequested.wait(lock, [&] { return state.stopping; });
  }
  state.shutDown();
}

void ExploreServer::stop() {
  {
    std::lock_guard lock(state_->stopMutex);
    state_->stopping = true;
  }
  state_->stopRequested.notify_all();
}

bool ExploreServer::rendering() const { return state_->renders.running(); }

const std::string &ExploreServer::renderFolder() const { return state_->renderFolder; }

} // namespace qzexplore
