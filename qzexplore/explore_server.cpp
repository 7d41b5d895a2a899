#include "explore_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "network_builder.h"
#include "render_jobs.h"
#include "scene_description.h"
#include "scene_text.h"
#include "tile_grid.h"
#include "tile_service.h"
#include "view_rectangle.h"

namespace qzexplore {
namespace {

namespace fs = std::filesystem;

// Each connection holds a thread while its tile waits in the tile queue or
// renders. The pool has a thread for every tile that can be queued or
// rendering at once, and this many more, so that tile requests, however
// many clients or pages send them, never hold every thread: the page, its
// parameters and the render dialog are always answered.
constexpr size_t kConnectionsBesideTiles = 32;
constexpr size_t kMaxPayload = 64 * 1024;
// The library reads every header before the server sees the request; these
// bound what it then accepts (the page's requests carry a few hundred bytes).
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kMaxHeaders = 100;

std::string contentType(const std::string &path) {
  const std::string extension = fs::path(path).extension().string();
  static const std::map<std::string, std::string> kTypes = {{".html", "text/html; charset=utf-8"},
                                                            {".js", "text/javascript; charset=utf-8"},
                                                            {".css", "text/css; charset=utf-8"},
                                                            {".png", "image/png"},
                                                            {".exr", "image/x-exr"},
                                                            {".tif", "image/tiff"},
                                                            {".pfm", "application/octet-stream"},
                                                            {".svg", "image/svg+xml"}};
  const auto found = kTypes.find(extension);
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The file sent in pieces as the connection takes them: a rendered image
// can be half a gigabyte, and each download must not hold it whole.
void sendFile(const std::string &path, httplib::Response &response) {
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (!*in || error)
    throw RequestError(404, "no such image");
  response.set_content_provider(static_cast<size_t>(size), contentType(path),
                                [in](size_t offset, size_t length, httplib::DataSink &sink) {
                                  char piece[64 * 1024];
                                  in->seekg(static_cast<std::streamoff>(offset));
                                  in->read(piece, static_cast<std::streamsize>(std::min(length, sizeof piece)));
                                  return in->gcount() > 0 && sink.write(piece, static_cast<size_t>(in->gcount()));
                                });
}

// Every regular file under the page folder, by its URL path: the only files
// the server hands out.
std::map<std::string, std::string> pageFiles(const std::string &folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file(error) && !it->is_symlink(error))
      files[(fs::path("/") / fs::relative(it->path(), folder)).generic_string()] = it->path().string();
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

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

} // namespace

struct ExploreServer::State {
  const ExploreOptions &options;
  const ExploreScene &explore;
  std::map<std::string, std::string> page;
  std::string renderFolder;
  TileService tiles;
  RenderJobs renders;
  httplib::Server server;
  int listeningPort = 0;

  State(const ExploreOptions &given, const ExploreScene &scene, const std::string &pageFolder,
        const std::string &folder)
      : options(given), explore(scene), page(pageFiles(pageFolder)), renderFolder(folder), tiles(scene, given.threads),
        renders(scene, folder, given.threads) {}

  bool hostAllowed(const httplib::Request &request) const {
    std::string host, port;
    if (!hostAndPort(request.get_header_value("Host"), &host, &port) || port != std::to_string(listeningPort))
      return false;
    if (host == "localhost" || host == options.bind)
      return true;
    return isWildcard(options.bind) && isAddressLiteral(host);
  }

  // What can be refused from the request line and headers alone, before the
  // library reads a body: another site's address or page, headers beyond
  // bounds, a body without a stated length (the library would read a chunked
  // one whole, however long) and several ranges (the library would build
  // the answer of each in memory).
  void screen(const httplib::Request &request) const {
    if (!hostAllowed(request))
      throw RequestError(421, "this server answers only to its own address");
    // A browser names the page behind any request but a plain GET; another
    // site's page must not start renders here.
    if (request.has_header("Origin") &&
        request.get_header_value("Origin") != "http://" + request.get_header_value("Host"))
      throw RequestError(403, "requests from other sites' pages are refused");
    size_t headerBytes = 0;
    for (const auto &[name, value] : request.headers)
      headerBytes += name.size() + value.size() + 4;
    if (request.headers.size() > kMaxHeaders || headerBytes > kMaxHeaderBytes)
      throw RequestError(431, "the request's headers are too large");
    if (request.has_header("Transfer-Encoding"))
      throw RequestError(411, "a request body must state its length");
    if (request.get_header_value("Range").find(',') != std::string::npos)
      throw RequestError(416, "one range at a time");
  }

  static void refuse(const RequestError &error, httplib::Response &response) {
    response.status = error.status();
    if (!error.field().empty())
      response.set_header("X-Qz-Field", error.field());
    response.set_content(std::string(error.what()) + "\n", "text/plain; charset=utf-8");
  }

  void answer(const httplib::Request &request, httplib::Response &response) {
    try {
      const Target target = parseTarget(request.target);
      route(request.method, target, response);
    } catch (const RequestError &error) {
      refuse(error, response);
    } catch (const std::exception &error) {
      response.status = 400;
      response.set_content(std::string(error.what()) + "\n", "text/plain; charset=utf-8");
    }
  }

  void route(const std::string &method, const Target &target, httplib::Response &response) {
    const std::string &path = target.path;
    if (method == "POST") {
      if (path != "/render")
        throw RequestError(404, "no such page");
      const std::string session = target.has("s") ? target.one("s") : ""; // the page's, as its tiles give it
      const int id = renders.start(parameterState(target), parseView(target.one("view")), target.all("a"),
                                   target.has("format") ? target.one("format") : "png", session);
      response.set_content("{\"id\":" + std::to_string(id) + "}", "application/json");
      return;
    }
    if (method == "DELETE") {
      // Cancels a render; answered once it has stopped.
      if (path.rfind("/render/", 0) != 0)
        throw RequestError(405, "method not allowed");
      renderStatus(path.substr(8), response, true);
      return;
    }
    if (method != "GET" && method != "HEAD")
      throw RequestError(405, "method not allowed");
    if (path.rfind("/tile/", 0) == 0) {
      const std::shared_ptr<const std::string> png = tiles.tile(parseTileRequest(target));
      response.set_header("Cache-Control", "private, max-age=86400");
      response.set_content(*png, "image/png");
    } else if (path == "/scene.json") {
      response.set_content(sceneDescription(explore), "application/json");
    } else if (path == "/check") {
      // The page's state, as the tiles would take it, and the network the
      // plug-ins then accept, as qzrender --check does.
      const ParameterState state = parameterState(target);
      checkNetwork(explore, sceneWithState(explore, state), state);
      response.set_content("ok\n", "text/plain");
    } else if (path == "/scene.mi") {
      sceneText(target, response);
    } else if (path.rfind("/render/", 0) == 0) {
      renderStatus(path.substr(8), response);
    } else if (path.rfind("/renders/", 0) == 0) {
      const std::string file = renders.imagePath(path.substr(9));
      if (file.empty())
        throw RequestError(404, "no such image");
      response.set_header("Content-Disposition", "attachment; filename=\"" + path.substr(9) + "\"");
      sendFile(file, response);
    } else {
      const auto found = page.find(path == "/" ? "/index.html" : path);
      if (found == page.end())
        throw RequestError(404, "no such page");
      response.set_content(readFile(found->second), contentType(found->second).c_str());
    }
  }

  void sceneText(const Target &target, httplib::Response &response) {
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
    response.set_content(qzexplore::sceneText(scene, explore.root), "text/plain; charset=utf-8");
  }

  void renderStatus(const std::string &idText, httplib::Response &response, bool cancel = false) {
    int id = 0;
    const auto [stop, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    if (idText.empty() || error != std::errc() || stop != idText.data() + idText.size())
      throw RequestError(404, "no such render");
    const RenderStatus status = cancel ? renders.cancel(id) : renders.status(id);
    std::string json = "{\"state\":" + jsonString(status.state) + ",\"progress\":" + number(status.progress) +
                       ",\"message\":" + jsonString(status.message);
    if (!status.file.empty())
      json += ",\"file\":" + jsonString("/renders/" + status.file);
    response.set_content(json + "}", "application/json");
  }
};

ExploreServer::ExploreServer(const ExploreOptions &options, const ExploreScene &explore,
                             const std::string &pageFolder) {
  std::string folder = (fs::temp_directory_path() / ("qzexplore-" + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(folder.data()))
    throw std::runtime_error("cannot make a folder for renders in " + fs::temp_directory_path().string());
  state_ = std::make_unique<State>(options, explore, pageFolder, folder);
  if (state_->page.find("/index.html") == state_->page.end())
    throw std::runtime_error("the page is missing: no index.html in \"" + pageFolder + "\"");
  httplib::Server &server = state_->server;
  const size_t connectionThreads =
      TileServiceLimits{}.queuedTiles + static_cast<size_t>(options.threads) + kConnectionsBesideTiles;
  server.new_task_queue = [connectionThreads] { return new httplib::ThreadPool(connectionThreads); };
  server.set_payload_max_length(kMaxPayload);
  server.set_keep_alive_max_count(100);
  // A response goes out as headers and body in two writes; with Nagle's
  // algorithm the body then waits for the client's delayed ACK, 40 ms on
  // Linux, for every tile.
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
    try {
      state_->screen(request);
      return httplib::Server::HandlerResponse::Unhandled;
    } catch (const RequestError &error) {
      State::refuse(error, response);
      // A body the request may still bring is not read: the connection ends.
      response.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
  });
  auto handler = [this](const httplib::Request &request, httplib::Response &response) {
    state_->answer(request, response);
  };
  // Answers that the library gives by itself (a request line too long, a
  // malformed request) get a short text too.
  server.set_error_handler([](const httplib::Request &, httplib::Response &response) {
    if (response.body.empty())
      response.set_content(response.status == 414   ? "the request is too long\n"
                           : response.status == 413 ? "the request's body is too large\n"
                                                    : "the request is malformed\n",
                           "text/plain; charset=utf-8");
  });
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  server.Patch(".*", handler);
}

ExploreServer::~ExploreServer() {
  const std::string folder = state_->renderFolder;
  state_.reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

int ExploreServer::bind() {
  httplib::Server &server = state_->server;
  const int port = state_->options.port == 0
                       ? server.bind_to_any_port(state_->options.bind)
                       : (server.bind_to_port(state_->options.bind, state_->options.port) ? state_->options.port : -1);
  if (port <= 0)
    throw std::runtime_error("cannot listen on " + state_->options.bind + " port " +
                             std::to_string(state_->options.port));
  state_->listeningPort = port;
  return port;
}

void ExploreServer::serve() { state_->server.listen_after_bind(); }

void ExploreServer::stop() {
  state_->server.stop();
  state_->tiles.stop();
}

bool ExploreServer::rendering() const { return state_->renders.running(); }

const std::string &ExploreServer::renderFolder() const { return state_->renderFolder; }

} // namespace qzexplore
