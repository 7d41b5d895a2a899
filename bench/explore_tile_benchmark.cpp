// One 256 x 256 map tile of qzexplore, as its server makes it: the region of
// the tile's block frame rendered by qzrender's renderer on one thread, then
// encoded as PNG. The tile lies on the full view of examples/full_view_ramp.mi
// at the zoom a 1280 x 800 page shows it (8), over the set's edge; the budget
// is the scene's 1000. "Load" adds the network's load, which the server does
// once per block and parameter state.
#include <benchmark/benchmark.h>

#include "explore_scene.h"
#include "image_writer.h"
#include "network_builder.h"
#include "png_encoder.h"
#include "renderer.h"
#include "tile_grid.h"

namespace {

void BM_ExploreTile(benchmark::State &state) {
  const qzrender::SceneSource source{
      QZ_EXAMPLES_DIR "/full_view_ramp.mi", {QZ_PLUGIN_DIR}, {QZ_DECLARATION_DIR}, {}, ""};
  qzexplore::ExploreScene explore = qzexplore::loadExploreScene(source, "");
  const qzexplore::TileFrame frame = qzexplore::tileFrame({8, -2, -1, 256});
  qzscene::setViewRectangle(explore.scene, explore.viewInstance, frame.view);
  const bool load = state.range(0) != 0;
  auto network = qzscene::loadNetwork(explore.scene, explore.root, explore.rootMember);
  for (auto _ : state) {
    if (load)
      network = qzscene::loadNetwork(explore.scene, explore.root, explore.rootMember);
    const qzrender::Image image = qzrender::render(
        *network, frame.settings, [](double) {}, nullptr);
    const std::string png = qzrender::encodePng(qzrender::lookBytes(image), image.width, image.height, image.channels);
    benchmark::DoNotOptimize(png.data());
  }
}
BENCHMARK(BM_ExploreTile)->ArgNames({"load"})->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
