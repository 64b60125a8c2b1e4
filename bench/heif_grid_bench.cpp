// Grid decoding speed: an 8 x 6 grid of 512 x 512 HEVC tiles (4096 x 3072, tiles made by
// heif-enc at run time) decoded to RGBA8 through the storage decode with tile pools of 1, 2, 4
// and 8 threads. One thread is the reference: the tiles are then decoded one after another on
// the calling thread. Prints tiles per second for each pool, the speed-up over one thread (goal:
// at least 4.5 with 8 threads on a quiet 8-core machine), and the share of the one-thread time
// that is not tile decoding (colour conversion and placement, which run inside the tile tasks
// for every tile but tile 0).
// Run: build/bench/avno_heif_grid_bench [runs]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/lib/grid_test_files.h"
#include "heic-decoder/lib/grid_tiles.h"
#include "heic-decoder/lib/storage_decode.h"
#include "heic-decoder/lib/tile_pool.h"

namespace {

namespace t = avno::heic::testing;
constexpr std::uint32_t kTile = 512;
constexpr std::uint16_t kColumns = 8, kRows = 6;
constexpr int kDistinctTiles = 4;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

t::Buf read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return t::Buf(std::istreambuf_iterator<char>(in), {});
}

// Tiles cut from one picture, each referenced in turn by the 48 grid cells.
t::Buf make_grid(const std::filesystem::path& dir) {
  const auto png = dir / "source.png";
  const std::string size = std::to_string(kTile * kDistinctTiles) + "x" + std::to_string(kTile);
  if (!run("convert -size " + size + " -seed 7 plasma:fractal -blur 0x1 -alpha off PNG24:" + png.string())) return {};
  t::GridFile g;
  g.rows = kRows, g.columns = kColumns;
  g.output_width = kTile * kColumns, g.output_height = kTile * kRows;
  for (int i = 0; i < kDistinctTiles; ++i) {
    const auto crop = dir / ("tile" + std::to_string(i) + ".png");
    const auto heic = dir / ("tile" + std::to_string(i) + ".heic");
    if (!run("convert " + png.string() + " -crop 512x512+" + std::to_string(i * kTile) + "+0 +repage " + crop.string()) ||
        !run("heif-enc -q 80 -o " + heic.string() + " " + crop.string()))
      return {};
    auto tile = t::coded_tile(read_file(heic));
    if (!tile) return {};
    g.tiles.push_back(std::move(*tile));
  }
  for (int k = 0; k < kRows * kColumns; ++k) g.order.push_back(static_cast<std::size_t>(k % kDistinctTiles));
  return t::grid_file(g);
}

double seconds(const t::Buf& file, std::size_t threads, int runs, std::vector<std::uint8_t>& out) {
  avno::heic::DataParallelPool pool(threads);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto ok = pool.install([&] {
      return avno::heic::decode_storage_rgba8(file, avno::heic::ImageFamily::Heif, avno::image::default_guardrails(),
                                              std::nullopt, out);
    });
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ok) {
      std::fprintf(stderr, "decode failed: %s\n", avno::heic::message(ok.error()).c_str());
      std::exit(1);
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The tiles' HEVC decodes alone, one after another: the part that the pool can spread.
double decode_only_seconds(const t::Buf& file, int runs) {
  auto parsed = avno::isobmff::parse_grid_item(file, nullptr);
  const auto& grid = std::get<avno::isobmff::ResolvedGrid>(*parsed);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& tile : grid.tiles)
      if (!avno::heic::decode_grid_tile(tile)) std::exit(1);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto dir = std::filesystem::temp_directory_path() / ("avno-grid-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const t::Buf file = make_grid(dir);
  std::filesystem::remove_all(dir);
  if (file.empty()) {
    std::fprintf(stderr, "could not make the grid (needs ImageMagick convert and heif-enc)\n");
    return 1;
  }
  const double tiles = kRows * kColumns;
  std::vector<std::uint8_t> out(std::size_t{kTile} * kColumns * kTile * kRows * 4);
  std::vector<std::uint8_t> reference_pixels;
  double one_thread = 0;
  std::printf("grid %ux%u of %d tiles %ux%u (%zu bytes), %u hardware threads\n", kTile * kColumns, kTile * kRows,
              kRows * kColumns, kTile, kTile, file.size(), std::thread::hardware_concurrency());
  for (const std::size_t threads : {1, 2, 4, 8}) {
    const double s = seconds(file, threads, runs, out);
    if (threads == 1) one_thread = s, reference_pixels = out;
    if (out != reference_pixels) {
      std::fprintf(stderr, "%zu threads gave other pixels than one thread\n", threads);
      return 1;
    }
    std::printf("pool of %zu: %.1f tiles/s (%.3f s), speed-up over one thread %.2f\n", threads, tiles / s, s,
                one_thread / s);
  }
  const double decode_only = decode_only_seconds(file, runs);
  const double conversion_share = std::max(0.0, 1.0 - decode_only / one_thread);
  std::printf("tile decodes alone %.3f s; conversion and placement %.0f%% of the one-thread time\n", decode_only,
              100 * conversion_share);
  return 0;
}
