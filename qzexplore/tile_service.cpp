#include "tile_service.h"

#include <algorithm>
#include <future>

#include "image_writer.h"
#include "network_builder.h"
#include "png_encoder.h"
#include "renderer.h"
#include "request_failure.h"
#include "scalar_tile.h"
#include "tile_grid.h"
#include "work_pool.h"

namespace qzexplore {

struct TileService::Job {
  TileAddress tile;
  TileFrame frame;
  std::shared_ptr<const qzscene::Scene> scene; // with the page's state
  std::string session;
  std::string stateKey;
  std::string cacheKey;
  bool scalars = false; // the view instance's results (scalar_tile.h), not the PNG
  uint64_t stamp = 0;
  uint64_t sequence = 0;
  // The PNG, or why there is none. Not an exception: an exception object
  // handed between threads is counted by the C++ runtime, out of
  // ThreadSanitizer's sight, and its release then looks raced.
  struct Outcome {
    std::shared_ptr<const std::string> png;
    uint64_t sourceCalls = 0;
    int status = 0;
    std::string message;
  };
  std::promise<Outcome> result;

  bool coarse() const { return tile.size < 256; }
  // Higher first: the newest view, then coarse tiles, then the oldest asked.
  bool before(const Job &other) const {
    if (stamp != other.stamp)
      return stamp > other.stamp;
    if (coarse() != other.coarse())
      return coarse();
    return sequence < other.sequence;
  }
  void fail(int status, const std::string &message) { result.set_value(Outcome{nullptr, 0, status, message}); }
};

namespace {

std::string tileKey(const std::string &stateKey, const TileAddress &tile) {
  return stateKey + "|" + std::to_string(tile.z) + "/" + std::to_string(tile.x) + "/" + std::to_string(tile.y) + "@" +
         std::to_string(tile.size);
}

std::string networkKey(const std::string &stateKey, const TileBlock &block) {
  return stateKey + "|" + std::to_string(block.z) + "/" + std::to_string(block.x) + "/" + std::to_string(block.y);
}

// What the kept source's results for a tile's samples depend on: the tile,
// the texture spaces served, and the source with every instance it reads,
// each with its parameters' values and connections as laid out (the view
// bounds follow from the tile). Equal keys, equal results.
std::string keptKey(const qzscene::Scene &scene, int source, int textureSpaces, const std::string &tile) {
  std::string key = "kept|";
  key.append(std::to_string(textureSpaces)).append(tile);
  static const char digits[] = "0123456789abcdef";
  for (const int index : qzscene::networkInstances(scene, source)) {
    const qzscene::Instance &instance = scene.instances[index];
    key.append("|").append(std::to_string(index)).append(":").append(scene.declarations[instance.declaration].name);
    for (const qzscene::Assignment &assignment : instance.assignments) {
      key.append(",").append(std::to_string(assignment.parameter)).append("=");
      if (assignment.connected) {
        key.append("@").append(assignment.source);
        continue;
      }
      for (const unsigned char byte : assignment.value) {
        key.push_back(digits[byte >> 4]);
        key.push_back(digits[byte & 15]);
      }
    }
  }
  return key;
}

} // namespace

TileService::TileService(const ExploreScene &explore, int threads, TileServiceLimits limits)
    : explore_(explore), limits_(limits), cache_(limits.cacheBytes) {
  if (explore.viewInstance >= 0 && explore.viewInstance != explore.root) {
    const std::vector<int> rendered = qzscene::networkInstances(explore.scene, explore.root);
    if (std::find(rendered.begin(), rendered.end(), explore.viewInstance) != rendered.end())
      keptSource_ = explore.viewInstance;
    keptStruct_ =
        !explore.scene.declarations[explore.scene.instances[explore.viewInstance].declaration].members.empty();
  }
  for (int t = 0; t < std::max(1, threads); ++t)
    workers_.emplace_back(&TileService::work, this);
}

TileService::~TileService() {
  stop();
  networks_.clear();
}

void TileService::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      return;
    stopping_ = true;
    for (const auto &job : queue_)
      job->fail(503, "the server is stopping");
    queue_.clear();
  }
  cancelRenders_ = true;
  queued_.notify_all();
  for (std::thread &worker : workers_)
    worker.join();
}

std::shared_ptr<const std::string> TileService::tile(const TileRequest &request, uint64_t *sourceCalls) {
  return answer(request, false, sourceCalls);
}

std::shared_ptr<const std::string> TileService::scalars(const TileRequest &request) {
  if (keptSource_ < 0)
    throw RequestError(404, "the rendered network reads no view instance whose scalars the page could colour");
  if (keptStruct_)
    throw RequestError(404, "the view instance gives a struct: its scalar tiles would hold one member alone");
  if (request.tile.size != 512 && request.tile.size != 256)
    throw RequestError(400, "scalar tiles are 512 or 256 pixels across");
  return answer(request, true, nullptr);
}

std::shared_ptr<const std::string> TileService::answer(const TileRequest &request, bool scalars,
                                                       uint64_t *sourceCalls) {
  if (sourceCalls)
    *sourceCalls = 0;
  auto job = std::make_shared<Job>();
  job->tile = request.tile;
  job->frame = tileFrame(request.tile);
  job->session = request.page.session;
  job->stateKey = request.state.key();
  job->scalars = scalars;
  job->cacheKey = (scalars ? "scalars|" : "") + tileKey(job->stateKey, job->tile);
  if (auto png = cache_.find(job->cacheKey)) {
    // Even answered from the cache, a newer view of the page drops the
    // tiles it no longer shows from the queue.
    if (!job->session.empty()) {
      std::lock_guard lock(mutex_);
      if (!stopping_)
        pageSession(request, job->stateKey);
    }
    return png;
  }
  job->scene = std::make_shared<const qzscene::Scene>(sceneWithState(explore_, request.state));
  checkRanges(explore_, *job->scene, request.state);
  std::future<Job::Outcome> result = job->result.get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      throw RequestError(503, "the server is stopping");
    if (!job->session.empty()) {
      job->stamp = stampFor(request, job->stateKey);
    } else {
      job->stamp = ++stamps_;
    }
    job->sequence = ++sequence_;
    enqueue(job);
  }
  queued_.notify_one();
  Job::Outcome outcome = result.get();
  if (!outcome.png)
    throw RequestError(outcome.status, outcome.message);
  if (sourceCalls)
    *sourceCalls = outcome.sourceCalls;
  return std::move(outcome.png);
}

uint64_t TileService::stampFor(const TileRequest &request, const std::string &stateKey) {
  const PageView &page = request.page;
  const Session &session = pageSession(request, stateKey);
  if (page.generation < session.generation && !(stateKey == session.stateKey && session.page.holds(request.tile)))
    throw RequestError(410, "the page has left this tile's view");
  return session.stamp;
}

TileService::Session &TileService::pageSession(const TileRequest &request, const std::string &stateKey) {
  const PageView &page = request.page;
  auto found = sessions_.find(page.session);
  if (found == sessions_.end()) {
    if (sessions_.size() >= limits_.sessions) {
      auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                     [](const auto &a, const auto &b) { return a.second.lastUse < b.second.lastUse; });
      sessions_.erase(oldest);
    }
    found = sessions_.emplace(page.session, Session{}).first;
    found->second.generation = page.generation;
    found->second.stamp = ++stamps_;
    found->second.stateKey = stateKey;
    found->second.page = page;
  }
  Session &session = found->second;
  session.lastUse = ++sequence_;
  if (page.generation > session.generation) {
    session.generation = page.generation;
    session.stamp = ++stamps_;
    session.stateKey = stateKey;
    session.page = page;
    dropLeftTiles(page.session, stateKey, page);
  }
  return session;
}

void TileService::dropLeftTiles(const std::string &session, const std::string &stateKey, const PageView &page) {
  auto left = [&](const std::shared_ptr<Job> &job) {
    return job->session == session && !(job->stateKey == stateKey && page.holds(job->tile));
  };
  for (const auto &job : queue_)
    if (left(job))
      job->fail(410, "the page has left this tile's view");
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), left), queue_.end());
}

void TileService::enqueue(const std::shared_ptr<Job> &job) {
  const auto ofSession =
      std::count_if(queue_.begin(), queue_.end(), [&](const auto &queued) { return queued->session == job->session; });
  if (static_cast<size_t>(ofSession) >= limits_.queuedPerSession)
    throw RequestError(429, "too many tiles are queued for this page; ask again later");
  if (queue_.size() >= limits_.queuedTiles) {
    // Full: the tile that would be rendered last makes room, if it is not
    // the new one.
    auto last =
        std::max_element(queue_.begin(), queue_.end(), [](const auto &a, const auto &b) { return a->before(*b); });
    if (!job->before(**last))
      throw RequestError(429, "too many tiles are queued; ask again later");
    (*last)->fail(429, "too many tiles are queued; ask again later");
    queue_.erase(last);
  }
  queue_.push_back(job);
}

std::shared_ptr<TileService::Job> TileService::next() {
  std::unique_lock lock(mutex_);
  queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
  if (stopping_)
    return nullptr;
  auto first =
      std::min_element(queue_.begin(), queue_.end(), [](const auto &a, const auto &b) { return a->before(*b); });
  std::shared_ptr<Job> job = *first;
  queue_.erase(first);
  return job;
}

void TileService::work() {
  // Named for top -H and profilers (and the tests, which watch it work);
  // the render threads it starts take the name with them.
  nameThisThread("qzexplore tile");
  while (std::shared_ptr<Job> job = next()) {
    try {
      uint64_t sourceCalls = 0;
      std::shared_ptr<const std::string> png = cache_.find(job->cacheKey);
      if (!png) {
        png = job->scalars ? scalarTile(*job) : renderTile(*job, &sourceCalls);
        cache_.put(job->cacheKey, png);
      }
      job->result.set_value(Job::Outcome{std::move(png), sourceCalls, 200, {}});
    } catch (...) {
      // A state the plug-ins refuse is the page's (4xx); a library gone
      // since the start, or memory, the server's (5xx).
      const RequestError failure = requestFailure(std::current_exception());
      job->fail(failure.status(), failure.what());
    }
  }
}

std::shared_ptr<const qzhost::Network> TileService::network(const std::string &key) {
  std::lock_guard lock(networksMutex_);
  for (auto at = networks_.begin(); at != networks_.end(); ++at)
    if (at->first == key) {
      networks_.splice(networks_.begin(), networks_, at);
      return networks_.front().second;
    }
  return nullptr;
}

std::shared_ptr<const qzhost::Network> TileService::blockNetwork(const Job &job) {
  const std::string key = networkKey(job.stateKey, job.frame.block);
  std::shared_ptr<const qzhost::Network> loaded = network(key);
  if (loaded)
    return loaded;
  // One load at a time, so that the tiles of a block wait for its network
  // instead of each loading one. Renders go on meanwhile.
  std::lock_guard loading(loadMutex_);
  loaded = network(key);
  if (!loaded) {
    qzscene::Scene scene = *job.scene;
    qzscene::setViewRectangle(scene, explore_.viewInstance, job.frame.view);
    loaded = qzscene::loadNetwork(scene, explore_.root, explore_.rootMember);
    std::shared_ptr<const qzhost::Network> evicted; // released outside the lock
    std::lock_guard lock(networksMutex_);
    networks_.emplace_front(key, loaded);
    if (networks_.size() > limits_.loadedNetworks) {
      // A tile still rendering with it holds it until that tile is done.
      evicted = std::move(networks_.back().second);
      networks_.pop_back();
    }
  }
  return loaded;
}

std::string TileService::keptTableKey(const Job &job, const qzhost::Network &loaded) const {
  return keptKey(*job.scene, keptSource_, loaded.textureSpaces(), tileKey({}, job.tile));
}

std::shared_ptr<const std::string> TileService::renderTile(const Job &job, uint64_t *sourceCalls,
                                                           std::shared_ptr<const std::string> *keptTable) {
  const std::shared_ptr<const qzhost::Network> loaded = blockNetwork(job);
  // The source's results for these samples, kept with the cached tiles: a
  // tile of a state that differs only downstream of the source reads them
  // through the host runtime instead of calling the source again. The
  // cached table holds, per sample, whether the source gave it (the known
  // flags first, then the results), so a render that did not call the
  // source somewhere cannot make another tile from nothing there.
  qzhost::KeptResults kept;
  std::string keep;
  std::shared_ptr<const std::string> table;
  if (keptSource_ >= 0) {
    keep = keptTableKey(job, *loaded);
    kept.instance = keptSource_;
    table = cache_.find(keep);
    if (table) {
      const size_t samples = table->size() / (1 + loaded->instanceResultSize(keptSource_));
      kept.known.assign(table->begin(), table->begin() + static_cast<std::ptrdiff_t>(samples));
      kept.bytes.assign(table->begin() + static_cast<std::ptrdiff_t>(samples), table->end());
    }
  }
  qzrender::RenderStats stats;
  const qzrender::Image image = qzrender::render(
      *loaded, job.frame.settings, [](double) {}, &stats, &cancelRenders_, keptSource_ >= 0 ? &kept : nullptr);
  *sourceCalls = stats.keptInstanceCalls;
  if (keptSource_ >= 0 && stats.keptInstanceCalls > 0) {
    // Sized once, and appended from plain bytes: appended from another
    // type's iterators, a string copies them into a temporary first.
    auto grown = std::make_shared<std::string>();
    grown->reserve(kept.known.size() + kept.bytes.size());
    grown->append(reinterpret_cast<const char *>(kept.known.data()), kept.known.size());
    grown->append(reinterpret_cast<const char *>(kept.bytes.data()), kept.bytes.size());
    table = grown;
    cache_.put(keep, std::move(grown));
  }
  if (keptTable) {
    *keptTable = std::move(table);
    return nullptr;
  }
  return std::make_shared<const std::string>(
      qzrender::encodePng(qzrender::lookBytes(image), image.width, image.height, image.channels));
}

// The view instance's results for the tile's pixels, from the kept table;
// the tile is rendered (and its PNG cached) when the table is not at hand.
std::shared_ptr<const std::string> TileService::scalarTile(const Job &job) {
  std::shared_ptr<const std::string> table;
  {
    const std::shared_ptr<const qzhost::Network> loaded = blockNetwork(job);
    table = cache_.find(keptTableKey(job, *loaded));
  }
  if (!table) {
    uint64_t sourceCalls = 0;
    renderTile(job, &sourceCalls, &table);
  }
  const size_t samples = static_cast<size_t>(job.tile.size) * static_cast<size_t>(job.tile.size);
  if (!table || table->size() != 5 * samples)
    throw RequestError(409, "the rendered network did not read the view instance in this tile");
  return std::make_shared<const std::string>(encodeScalarTile(*table, job.tile.size, job.tile.size));
}

} // namespace qzexplore
