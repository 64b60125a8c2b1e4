// Fuzz target for the whole picture decoder: the input is a 4-byte length-prefixed stream handed
// to decode_hevc_picture. Any input must end in a picture or an error value, never a crash, a
// read outside the buffer, undefined behaviour or a hang. Pictures above one megapixel are left
// out, as the image layer's size checks would refuse them before the decoder; everything below
// is decoded in full, once on this thread and once by CTU rows on three threads: the two must
// give the same picture or the same error. Seeds: decoder_fuzz_seeds.sh (small x265 pictures over
// many settings).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "heic-decoder/hevc/decoder.h"
#include "heic-decoder/hevc/test_threads.h"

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
  const auto picture = decode_hevc_picture(input);
  const auto rows = decode_hevc_picture(input, avno::hevc::testing::threads(3));
  if (picture.has_value() != rows.has_value()) std::abort();
  if (!picture) {
    if (message(picture.error()) != message(rows.error())) std::abort();
  } else if (picture->luma != rows->luma || picture->cb != rows->cb || picture->cr != rows->cr) {
    std::abort();
  }
  return 0;
}
