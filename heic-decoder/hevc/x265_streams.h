#pragma once
// Test-only: intra-only HEVC streams made at test time. ImageMagick draws the picture planes and
// x265 encodes one frame; the Annex B output is re-framed with 4-byte lengths.

#include <cstdint>
#include <string>
#include <vector>

namespace avno::hevc::testing {

struct X265Settings {
  std::string name;
  std::uint32_t width = 128;
  std::uint32_t height = 72;
  std::string csp = "i420";  // i400, i420, i422, i444
  int depth = 8;             // output bit depth
  std::vector<std::string> args;  // further x265 options
};

struct X265Stream {
  std::vector<std::uint8_t> stream;  // 4-byte length-prefixed units
  std::string error;                 // non-empty when a tool failed
};

X265Stream encode_x265(const X265Settings& s);
// Several at once, in parallel, results in the order of the settings.
std::vector<X265Stream> encode_x265_all(const std::vector<X265Settings>& all);

// Start codes of 3 or 4 bytes to 4-byte big-endian lengths.
std::vector<std::uint8_t> annex_b_to_length_prefixed(const std::vector<std::uint8_t>& annex_b);

}  // namespace avno::hevc::testing
