// The attachment JPEG of large pictures against `vipsthumbnail -s 512` on the same files, in
// one run: prints each side's median time and the ratio (ours / reference; 1.0 or less is the
// goal). Our side is timed in process, the reference as its whole process. Then the 12 MP JPEG
// and HEIC turned (Exif orientation; irot and imir) against the same picture upright, our side
// only: the goal is 1.2 or less.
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
#include "heic-decoder/lib/heif_test_files.h"
#include "libs/image/decode.h"
#include "libs/image/image_compression.h"

namespace {

constexpr int kRuns = 7;

template <class F>
double time_ms(F&& f) {
  return avno::bench::median_ms(kRuns, f);
}

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Turned {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The JPEG with each Exif orientation that turns or mirrors it, written by exiftool.
std::vector<Turned> turned_jpegs(const std::filesystem::path& jpeg, const std::filesystem::path& dir) {
  std::vector<Turned> out;
  for (const auto& [name, value] : {std::pair{"exif 90", 6}, {"exif 180", 3}, {"exif 270", 8}, {"exif mirror", 2}}) {
    const auto file = dir / ("turned-" + std::to_string(value) + ".jpg");
    std::filesystem::copy_file(jpeg, file, std::filesystem::copy_options::overwrite_existing);
    if (!run("exiftool -q -n -overwrite_original -Orientation=" + std::to_string(value) + " '" + file.string() + "'"))
      continue;
    out.push_back({name, read_bytes(file)});
  }
  return out;
}

// The HEIC's coded image with a rotation or a mirror property.
std::vector<Turned> turned_heics(const std::vector<std::uint8_t>& heic) {
  namespace t = avno::heic::testing;
  std::vector<Turned> out;
  for (const auto& [name, box] : {std::pair{"irot 90", t::irot_box(1)}, {"irot 180", t::irot_box(2)},
                                  {"irot 270", t::irot_box(3)}, {"imir", t::imir_box(1)}})
    out.push_back({name, t::repack(heic, {{box}, std::nullopt, std::nullopt, std::nullopt})});
  return out;
}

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
    const std::vector<std::uint8_t> bytes = read_bytes(file);
    bool ok = true;
    const double ours = time_ms([&] { ok = ok && avno::image::compress_attachment_image(bytes).has_value(); });
    const std::string vips = "vipsthumbnail '" + file.string() + "' -s 512 -o '" + (dir / "vips.jpg").string() +
                             "[Q=85]' >/dev/null 2>&1";
    bool vips_ok = true;
    const double reference = time_ms([&] { vips_ok = vips_ok && run(vips); });
    if (!ok || !vips_ok) ++failures;
    std::printf("%-16s attachment %8.1f ms   vipsthumbnail -s 512 %8.1f ms   ratio %.2f%s\n", c.name.c_str(), ours,
                reference, ours / reference, ok && vips_ok ? "" : "  (a run failed)");
    const bool jpeg = c.name == "photo-12mp.jpg", heic = c.name == "photo-12mp.heic";
    if (!jpeg && !heic) continue;
    const std::vector<Turned> turned = jpeg ? turned_jpegs(file, dir) : turned_heics(bytes);
    if (turned.size() != 4) {
      std::printf("%s: could not make the turned files\n", c.name.c_str());
      ++failures;
    }
    for (const Turned& v : turned) {
      // Upright and turned runs alternate, so that a change in the machine's load meets both.
      bool turned_ok = true;
      auto attach = [&turned_ok](const std::vector<std::uint8_t>& file) {
        turned_ok = turned_ok && avno::image::compress_attachment_image(file).has_value();
      };
      std::vector<double> upright_ms, turned_ms;
      for (int i = 0; i < kRuns; ++i) {
        upright_ms.push_back(avno::bench::once_ms([&] { attach(bytes); }));
        turned_ms.push_back(avno::bench::once_ms([&] { attach(v.bytes); }));
      }
      if (!turned_ok) ++failures;
      const double up = avno::bench::median_of(upright_ms), ms = avno::bench::median_of(turned_ms);
      std::printf("%-16s %-11s %8.1f ms   upright %8.1f ms   ratio %.2f%s\n", c.name.c_str(), v.name.c_str(), ms, up,
                  ms / up, turned_ok ? "" : "  (a run failed)");
    }
  }
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
