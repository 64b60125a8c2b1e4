#pragma once
// Test-only: the decoded-picture hash SEI that x265 writes (--hash 1 MD5, 2 CRC, 3 checksum),
// the same hashes computed over a decoded picture's uncropped planes, and dec265 run as a
// black-box decoder for the cropped planes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "heic-decoder/hevc/picture.h"

namespace avno::hevc::testing {

struct PictureHash {
  int hash_type = -1;                             // 0 MD5, 1 CRC, 2 checksum
  std::vector<std::vector<std::uint8_t>> planes;  // per component, big-endian for CRC and checksum
};

// The first picture hash SEI of a 4-byte length-prefixed stream.
std::optional<PictureHash> find_picture_hash(const std::vector<std::uint8_t>& stream);
// The same kind of hash over the picture's planes.
PictureHash hash_picture(const DecodedPicture& picture, int hash_type);

// dec265's output: the cropped planes' samples one after the other, or nullopt when it failed.
std::optional<std::vector<std::uint16_t>> decode_with_dec265(const std::vector<std::uint8_t>& stream, int bit_depth);
// The picture's planes cropped by its conformance window, one after the other.
std::vector<std::uint16_t> cropped_samples(const DecodedPicture& picture);

}  // namespace avno::hevc::testing
