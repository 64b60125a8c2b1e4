// The attachment JPEG of large pictures against `vipsthumbnail -s 512` on the same files, in
// one run: prints each side's median time and the ratio (ours / reference; 1.0 or less is the
// goal). Our side is timed in process, the reference as its whole process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/median_time.h"
#include "heic-decoder/image_integration/heif_image_decoder.h"
#include "libs/image/decode.h"
#include "libs/image/image_compression.h"

namespace {

constexpr int kRuns = 7;

template <class F>
double time_ms(F&& f) {
  return avno::bench::median_ms(kRuns, f);
}

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

int main() {
  avno::image::set_heif_hook_registrar(avno::heic::register_heif_decoder_hooks, avno::heic::lookup_exif_orientation);
  const auto dir = std::filesystem::temp_directory_path() / ("avno_image_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    std::string name, make;  // `make` writes the file named after it
  };
  const std::string base = "/usr/bin/convert -size 1000x750 plasma:fractal -seed 7 -resize ";
  const std::string jxl_source = (dir / "jxl-source.png").string();
  const std::string heic_source = (dir / "heic-source.png").string();
  const std::string avif_source = (dir / "avif-source.png").string();
  const Case cases[] = {
      {"photo-12mp.jpg", base + "4000x3000! -quality 90 "},
      {"photo-24mp.png", base + "6000x4000! "},
      // A lossy JPEG XL of the 12-megapixel picture at cjxl's default distance.
      {"photo-12mp.jxl", base + "4000x3000! '" + jxl_source + "' && cjxl -d 1 '" + jxl_source + "' "},
      // An 8-bit 4:2:0 HEIC of the same picture, one coded image (vips reads it through libheif).
      {"photo-12mp.heic", base + "4000x3000! '" + heic_source + "' && heif-enc -q 85 '" + heic_source + "' -o "},
      // An 8-bit 4:2:0 AVIF of the same picture (vips reads it through libheif and its AV1 decoder).
      {"photo-12mp.avif", base + "4000x3000! '" + avif_source + "' && avifenc -s 8 -j 2 -d 8 -y 420 --min 20 --max 30 '" +
                              avif_source + "' "},
  };
  int failures = 0;
  for (const auto& c : cases) {
    const auto file = dir / c.name;
    if (!run(c.make + "'" + file.string() + "' >/dev/null 2>&1")) {
      std::printf("%s: could not make the test file\n", c.name.c_str());
      ++failures;
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    bool ok = true;
    const double ours = time_ms([&] { ok = ok && avno::image::compress_attachment_image(bytes).has_value(); });
    const std::string vips = "vipsthumbnail '" + file.string() + "' -s 512 -o '" + (dir / "vips.jpg").string() +
                             "[Q=85]' >/dev/null 2>&1";
    bool vips_ok = true;
    const double reference = time_ms([&] { vips_ok = vips_ok && run(vips); });
    if (!ok || !vips_ok) ++failures;
    std::printf("%-16s attachment %8.1f ms   vipsthumbnail -s 512 %8.1f ms   ratio %.2f%s\n", c.name.c_str(), ours,
                reference, ours / reference, ok && vips_ok ? "" : "  (a run failed)");
  }
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
