// The HEIF decoder's probe and pixel decode (RGBA8 or RGBA16, in process) against heif-convert
// on the same files, in one run: prints each side's median time, our megapixels per second and
// the ratio (ours / reference; 1.0 or less is the goal). heif-convert is timed as its whole
// process writing Y4M: no RGB conversion and a trivial encoder, so close to its decode time
// (its PNG output spends most of its time compressing).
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

namespace {

constexpr int kRuns = 3;

template <class F>
double time_ms(F&& f) {
  return avno::bench::median_ms(kRuns, f);
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("avno_heif_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string source = (dir / "source.png").string(), source16 = (dir / "source16.png").string();
  if (!run("/usr/bin/convert -size 1000x750 plasma:fractal -seed 7 -resize 4032x3024! '" + source + "'") ||
      !run("/usr/bin/convert '" + source + "' -depth 16 PNG48:'" + source16 + "'")) {
    std::printf("could not make the source pictures\n");
    return 1;
  }
  struct Case {
    const char* name;
    std::string args;
  };
  // 12 megapixels, one coded image each.
  const Case cases[] = {
      {"12mp-8bit-420.heic", "-q 85 '" + source + "'"},
      {"12mp-8bit-444.heic", "-q 85 -p chroma=444 '" + source + "'"},
      {"12mp-10bit-420.heic", "-q 85 -b 10 '" + source16 + "'"},
  };
  int failures = 0;
  for (const Case& c : cases) {
    const auto file = dir / c.name;
    if (!run("heif-enc " + c.args + " -o '" + file.string() + "'")) {
      std::printf("%s: could not make the test file\n", c.name);
      ++failures;
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    bool ok = true;
    double megapixels = 0;
    const double ours = time_ms([&] {
      auto decoder = avno::heic::open_heif_decoder(bytes, avno::heic::ImageFamily::Heif, avno::image::default_guardrails());
      if (!decoder) {
        ok = false;
        return;
      }
      const auto [w, h] = (*decoder)->dimensions();
      megapixels = static_cast<double>(w) * h / 1e6;
      ok = ok && (*decoder)->read_image().has_value();
    });
    bool ref_ok = true;
    const double y4m = time_ms([&] { ref_ok = ref_ok && run("heif-convert --quiet '" + file.string() + "' '" + (dir / "out.y4m").string() + "'"); });
    if (!ok || !ref_ok) ++failures;
    std::printf("%-20s ours %8.1f ms (%6.1f MP/s)   heif-convert to Y4M %8.1f ms   ratio %.2f%s\n", c.name, ours,
                megapixels / (ours / 1000), y4m, ours / y4m, ok && ref_ok ? "" : "  (a run failed)");
  }
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
