// Renders the map's tiles on every core, from a bounded queue: tiles of the
// newest view first (coarse before full within a view), and tiles of a view
// that their page has left are dropped rather than rendered. Recent tiles
// are kept in a bounded cache, and the networks that render them (one per
// parameter state and block, see tile_grid.h) in a small one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "explore_scene.h"
#include "qzhost/network.h"
#include "request.h"
#include "tile_cache.h"

namespace qzexplore {

struct TileServiceLimits {
  size_t queuedTiles = 256;
  // Per page (session; tiles asked for without one share one): a flood
  // from one page is refused at once beyond this, so that it cannot crowd
  // out the tiles of the others. (The server has a thread to wait for
  // every tile that can be queued or rendering: explore_server.cpp.)
  size_t queuedPerSession = 64;
  size_t cacheBytes = size_t{128} << 20;
  size_t loadedNetworks = 16;
  size_t sessions = 256;
};

class TileService {
public:
  TileService(const ExploreScene &explore, int threads, TileServiceLimits limits = {});
  ~TileService(); // stops the workers; queued and rendering tiles fail with 503
  TileService(const TileService &) = delete;
  TileService &operator=(const TileService &) = delete;

  // The tile's PNG; waits for it to be rendered. Throws RequestError: 400
  // for a state the scene refuses, 410 when the page left the tile's view
  // before it was rendered, 422 beyond the scalars' depth, 429 when the
  // queue is full of newer tiles, 503 when the server stops, and 5xx for a
  // failure of the server's own (request_failure.h). `sourceCalls`, when
  // given, receives the calls of the kept source's shader that this tile
  // took (0 when it was recoloured from kept results or came from the
  // cache).
  std::shared_ptr<const std::string> tile(const TileRequest &request, uint64_t *sourceCalls = nullptr);

  // The view instance's results for the tile's pixels, encoded as
  // scalar_tile.h says, queued and cached as tiles are (the state the page
  // gives need hold only the view instance and what it reads). Throws as
  // tile() does; 404 when the rendered network keeps no view instance's
  // results, 409 when it did not read them everywhere in the tile.
  std::shared_ptr<const std::string> scalars(const TileRequest &request);

  // Queued tiles fail at once, tiles rendering within a band of rows (503):
  // a slow tile of a deep view must not hold up the server's end.
  void stop();

private:
  struct Job;
  struct Session {
    uint64_t generation = 0;
    uint64_t stamp = 0;
    std::string stateKey;
    PageView page;
    uint64_t lastUse = 0;
  };

  uint64_t stampFor(const TileRequest &request, const std::string &stateKey); // under mutex_
  // The request's page, moved to its view when that is newer, which drops
  // the queued tiles the page has left; under mutex_.
  Session &pageSession(const TileRequest &request, const std::string &stateKey);
  void dropLeftTiles(const std::string &session, const std::string &stateKey, const PageView &page);
  void enqueue(const std::shared_ptr<Job> &job);
  std::shared_ptr<Job> next();
  void work();
  std::shared_ptr<const std::string> answer(const TileRequest &request, bool scalars, uint64_t *sourceCalls);
  std::shared_ptr<const qzhost::Network> blockNetwork(const Job &job); // loaded once per block and state
  std::string keptTableKey(const Job &job, const qzhost::Network &loaded) const;
  // `keptTable`, when given, receives the kept results of the tile's
  // samples, and no PNG is made (null).
  std::shared_ptr<const std::string> renderTile(const Job &job, uint64_t *sourceCalls,
                                                std::shared_ptr<const std::string> *keptTable = nullptr);
  std::shared_ptr<const std::string> scalarTile(const Job &job);
  std::shared_ptr<const qzhost::Network> network(const std::string &key); // marked most recently used

  const ExploreScene &explore_;
  // The instance whose results are kept with each tile, so that a change
  // downstream of it alone recolours the tile instead of iterating again:
  // the view instance when something else is rendered from it, else -1.
  int keptSource_ = -1;
  bool keptStruct_ = false; // the view instance's result is a struct record
  TileServiceLimits limits_;
  TileCache cache_;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::vector<std::shared_ptr<Job>> queue_;
  std::map<std::string, Session> sessions_;
  uint64_t stamps_ = 0;
  uint64_t sequence_ = 0;
  bool stopping_ = false;
  std::atomic<bool> cancelRenders_{false}; // set by stop(), read by the renders

  std::mutex loadMutex_;
  std::mutex networksMutex_;
  std::list<std::pair<std::string, std::shared_ptr<const qzhost::Network>>> networks_; // most recent first

  std::vector<std::thread> workers_;
};

} // namespace qzexplore
