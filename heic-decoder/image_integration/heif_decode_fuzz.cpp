// Fuzz target for the HEIF decoder's entry as the decoding hooks call it: any file must either be
// refused with an error or probe to a picture whose decode fills exactly the size it claims,
// never crash. Limits are small so runs stay fast; the Exif readers run on every input too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "heic-decoder/image_integration/heif_image_decoder.h"
#include "heic-decoder/lib/exif_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace avno;
  const std::span<const std::uint8_t> input(data, size);
  image::DecodeGuardrails limits = image::default_guardrails();
  limits.max_input_bytes = 4u << 20;
  limits.max_pixels = 4'000'000;
  (void)heic::find_exif_orientation(input);
  (void)heic::primary_exif_payload(input);
  const heic::ImageFamily hint = size % 2 == 0 ? heic::ImageFamily::Heif : heic::ImageFamily::Avif;
  auto decoder = heic::open_heif_decoder(input, hint, limits);
  if (!decoder) {
    (void)decoder.error().text();
    return 0;
  }
  image::Decoder& d = **decoder;
  (void)d.icc_profile();
  (void)d.orientation();
  const std::uint64_t expected = d.total_bytes();
  auto picture = d.read_image();
  if (picture && picture->data.size() != expected) std::abort();
  return 0;
}
