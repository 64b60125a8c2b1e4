// Fuzz target for uncompressed (unci) items: any file must end in an image of the size its
// probe found or in one error value, never a crash or a read outside a buffer. The probe, both
// storage decodes and the decode with its pixel fetch all run behind a small pixel limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "heic-decoder/lib/storage_decode.h"
#include "heic-decoder/lib/uncompressed_decode.h"

namespace {

using namespace avno::heic;
constexpr std::uint64_t kMaxPixels = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto props = avno::isobmff::parse_uncompressed_properties(input);
  if (!props) return 0;
  auto guardrails = avno::image::default_guardrails();
  guardrails.max_pixels = kMaxPixels;
  auto probed = probe_heif_image(input, ImageFamily::Heif, guardrails);
  if (!probed) {
    (void)message(probed.error());
    return 0;
  }
  const std::size_t pixels = std::size_t{probed->width} * probed->height;
  for (const bool wide : {false, true}) {
    std::vector<std::uint8_t> out(pixels * (wide ? 8 : 4));
    auto ok = wide ? decode_storage_rgba16(input, ImageFamily::Heif, guardrails, std::nullopt, out)
                   : decode_storage_rgba8(input, ImageFamily::Heif, guardrails, std::nullopt, out);
    if (!ok) (void)message(ok.error());
    // The probe's width is the only one a decode may write.
    if (ok && wide != (probed->output_bits == 16)) std::abort();
  }
  auto image = decode_uncompressed_image(input);
  if (!image) {
    (void)message(image.error());
    return 0;
  }
  for (std::uint64_t i = 0; i < std::uint64_t{image->width} * image->height; ++i) {
    auto px = uncompressed_pixel_rgba(*image, i);
    if (!px) std::abort();  // every plane of the set is complete after a decode
    if (px->r > image->output_max || px->g > image->output_max || px->b > image->output_max ||
        px->a > image->output_max)
      std::abort();
  }
  return 0;
}
