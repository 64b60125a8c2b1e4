// Hostile image files timed against a 12 MP progressive photo in the same run: the photo is the
// file given as the first argument (a real one: make it with `cjpeg -progressive`), else a
// photo-like ImageMagick fractal written progressive with optimised tables, as web tools write
// it. Each side is the median time of the attachment answer over a few runs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/median_time.h"
#include "libs/image/image_compression.h"

namespace avno::bench {

struct HostileFile {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

// Prints the photo's time, then each file's time and its ratio to the photo's (hostile /
// photo); 0 when the photo was attached and every file refused, else 1.
inline int time_refusals_against_photo(int argc, char** argv, const std::vector<HostileFile>& files,
                                       int runs) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("avno_refusal_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path photo =
      argc > 1 ? std::filesystem::path(argv[1]) : dir / "photo-12mp.jpg";
  const std::string make =
      "/usr/bin/convert -size 1000x750 plasma:fractal -seed 7 -resize 4000x3000! -quality 90 "
      "-interlace Plane '" +
      photo.string() + "' >/dev/null 2>&1";
  if (argc <= 1 && std::system(make.c_str()) != 0) {
    std::printf("could not make the photo\n");
    return 1;
  }
  std::ifstream in(photo, std::ios::binary);
  const std::vector<std::uint8_t> reference_bytes{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove_all(dir);
  bool reference_ok = true;
  const double reference = median_ms(runs, [&] {
    reference_ok = reference_ok && image::compress_attachment_image(reference_bytes).has_value();
  });
  std::printf("%-46s %8.1f ms%s\n", ("reference: " + photo.filename().string()).c_str(), reference,
              reference_ok ? "" : "  (a run failed)");
  int failures = reference_ok ? 0 : 1;
  for (const HostileFile& f : files) {
    bool refused = true;
    const double ms = median_ms(
        runs, [&] { refused = refused && !image::compress_attachment_image(f.bytes).has_value(); });
    if (!refused) ++failures;
    std::printf("%-46s %8.2f ms   ratio %.2f%s\n", f.name, ms, ms / reference,
                refused ? "" : "  (decoded)");
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace avno::bench
