// Fuzz target for the whole picture decoder: the input is a 4-byte length-prefixed stream handed
// to decode_hevc_picture. Any input must end in a picture or an error value, never a crash, a
// read outside the buffer, undefined behaviour or a hang. Pictures above one megapixel are left
// out, as the image layer's size checks would refuse them before the decoder; everything below
// is decoded in full. Seeds: decoder_fuzz_seeds.sh (small x265 pictures over many settings).

#include <cstddef>
#include <cstdint>
#include <span>

#include "heic-decoder/hevc/decoder.h"

namespace {

using namespace avno::hevc;

// The largest picture any SPS of the stream declares, in samples.
std::uint64_t largest_picture(std::span<const std::uint8_t> data) {
  auto units = split_nal_units(data);
  if (!units) return 0;
  std::uint64_t largest = 0;
  for (const NalUnit& u : *units)
    if (u.nal_unit_type == kNalSps)
      if (auto sps = parse_sps(u.payload))
        largest = std::max(largest, std::uint64_t{sps->pic_width_in_luma_samples} * sps->pic_height_in_luma_samples);
  return largest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (largest_picture(input) > (1u << 20)) return 0;
  auto picture = decode_hevc_picture(input);
  if (!picture) (void)message(picture.error());
  return 0;
}
