#pragma once
// Test fixtures for AVIF files and alpha: AVIF files from avifenc, the reference decode from
// avifdec, and any PNG read through ImageMagick as RGBA exactly as stored, optionally after an
// ImageMagick operation (a rotation or flip standing in for the container's transforms).

#include <filesystem>
#include <string>

#include "heic-decoder/lib/heif_test_files.h"

namespace avno::heic::testing {

bool avif_tools_available();
// avifenc with `args` on `png`; the AVIF's path.
std::filesystem::path avif_enc(const std::filesystem::path& png, const std::string& args);
// avifdec's decode of `avif` (with `args`, e.g. "-d 16 -u nearest") as an RGBA picture.
image::Picture avif_dec(const std::filesystem::path& avif, const std::string& args);
// heif-convert's decode of `heic` with its alpha, as an RGBA picture.
image::Picture heif_convert_rgba(const std::filesystem::path& heic);
// The picture of an 8-bit 4:2:0 full-range BT.601 `heic` without transforms, its chroma
// upsampled bilinearly, then ImageMagick's `operations`: heif-convert's exact planes re-coded
// losslessly as AVIF and decoded by avifdec.
image::Picture heic_bilinear_reference(const std::filesystem::path& heic, const std::string& operations);
// `png` after ImageMagick's `operations` (may be empty) as RGBA at the PNG's own depth.
image::Picture magick_rgba(const std::filesystem::path& png, const std::string& operations);

// Per-sample differences of two RGBA pictures of one size and sample width, after keeping only
// the top `bits` bits of 16-bit samples (0 keeps them all).
struct Difference {
  double mean = 0;
  int max = 0;
};
Difference compare_rgba(const image::Picture& a, const image::Picture& b, int bits = 0);

}  // namespace avno::heic::testing
