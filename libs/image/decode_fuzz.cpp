// Fuzz target for the image decoding pipeline: any file must decode to one picture of the size
// it claims or end in one image error, never crash, with the decode limits on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "heic-decoder/image_integration/heif_image_decoder.h"
#include "libs/image/decode.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  avno::image::set_heif_hook_registrar(avno::heic::register_heif_decoder_hooks, avno::heic::lookup_exif_orientation);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto picture = avno::image::decode_image(std::span<const std::uint8_t>(data, size));
  if (picture) {
    const std::uint64_t expected = static_cast<std::uint64_t>(picture->width) * picture->height * 3;
    if (picture->pixels.size() != expected) std::abort();
  } else {
    (void)picture.error().text();
  }
  return 0;
}
