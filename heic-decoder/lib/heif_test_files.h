#pragma once
// Test fixtures made at test time: source PNGs from ImageMagick, HEIC files from heif-enc, the
// reference decode from heif-convert, and a writer that re-packs a heif-enc file's coded image
// with chosen transform properties or a replaced payload.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libs/image/picture.h"

namespace avno::heic::testing {

using Buf = std::vector<std::uint8_t>;

bool tools_available();
// A folder of its own under the build tree, emptied first.
std::filesystem::path scratch_dir(const std::string& name);
// A fresh folder named for the running test's suite and name: suites running side by side
// share test names.
std::filesystem::path scratch_dir_for_test();
bool run(const std::string& command);
Buf read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const Buf& bytes);

// A deterministic colourful picture; `alpha` adds a gradient alpha; `depth` 8 or 16.
std::filesystem::path make_png(const std::filesystem::path& dir, const std::string& name, std::uint32_t w,
                               std::uint32_t h, bool alpha, int depth);
// heif-enc with `args` on `png`; the HEIC's path.
std::filesystem::path heif_enc(const std::filesystem::path& png, const std::string& args);
// heif-convert's decode of `heic` as a picture (RGB/RGBA, 8 or 16 bits).
image::Picture heif_convert(const std::filesystem::path& heic);
image::Picture read_png(const std::filesystem::path& png);

// Transform properties associated after the coded image's own, in this order.
struct Irot { std::uint8_t quarter_turns; };
struct Imir { std::uint8_t axis; };
struct Clap { std::uint32_t wn, wd, hn, hd; std::int32_t xn; std::uint32_t xd; std::int32_t yn; std::uint32_t yd; };
struct Repack {
  std::vector<Buf> transform_boxes;  // irot_box, imir_box, clap_box
  std::optional<Buf> payload;        // replaces the coded image's data
  std::optional<std::uint32_t> declared_length;  // iloc extent length, when it should lie
  std::optional<Buf> exif;  // the payload of an "Exif" item 2 describing the coded image
  std::vector<Buf> later_exif;  // payloads of Exif items 3, 4, ... referenced after it
};
Buf irot_box(std::uint8_t quarter_turns);
Buf imir_box(std::uint8_t axis);
Buf clap_box(const Clap& c);
// The primary coded image of `heic` in a new file: hvcC, ispe and colr kept, then the extras.
Buf repack(const Buf& heic, const Repack& how);
// The primary item's coded data.
Buf primary_payload(const Buf& heic);

}  // namespace avno::heic::testing
