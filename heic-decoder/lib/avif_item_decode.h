#pragma once
// An AV1-coded item decoded by dav1d into packed planes of its own sample width (one byte for
// up to 8 bits, two above), with the item's auxiliary alpha and colour override, and the
// widening of such a picture to the 16-bit planes the HEVC writers take. Each decode opens its
// own single-threaded decoder instance and closes it before returning; safe on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "heic-decoder/isobmff/primary_item.h"
#include "heic-decoder/lib/alpha_composition.h"
#include "heic-decoder/lib/heif_decode_error.h"
#include "heic-decoder/lib/planar_transforms.h"

namespace avno::heic {

using Av1Samples = std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>>;

struct Av1Plane {
  Av1Samples storage;  // exactly width x height samples, row after row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Av1AlphaPlane {
  Av1Samples storage;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 8;
};

struct Av1Frame {
  Av1Plane y;
  std::optional<Av1Plane> u, v;  // absent exactly for Yuv400
  std::optional<Av1AlphaPlane> alpha;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t matrix_coefficients = 2;
  std::uint16_t colour_primaries = 2;
  bool limited_range = false;
  ChromaLayout layout = ChromaLayout::Yuv420;
  std::uint8_t bit_depth = 8;
};

// The frame size named by the first frame header of an OBU stream, from the sequence header
// before it; none for a stream without one, or whose frame shows an existing frame.
std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, AvifDecodeError> av1_geometry_preflight(
    std::span<const std::uint8_t> stream);
// 8, 10 or 12 from the first parseable sequence header of `obus`; none without one.
std::optional<std::uint8_t> av1_sequence_bit_depth(std::span<const std::uint8_t> obus);

// One still picture from its OBU stream (configOBUs, then the payload). `expected` is the
// declared size; the decoder's frame size limit is kept to it and to max_pixels.
std::expected<Av1Frame, AvifDecodeError> decode_av1_image(std::span<const std::uint8_t> stream,
                                                          std::optional<std::pair<std::uint32_t, std::uint32_t>> expected,
                                                          std::optional<std::uint64_t> max_pixels);
// A plane of `bytes_per_sample` (1 or 2) samples of which rows are `stride` bytes apart (negative
// walks upwards), repacked without gaps.
std::expected<Av1Plane, AvifDecodeError> copy_av1_plane(const std::uint8_t* data, std::int64_t stride,
                                                        std::uint32_t width, std::uint32_t height,
                                                        unsigned bytes_per_sample, const char* plane);

struct DecodedAvif {
  Av1Frame frame;
  std::optional<ColourOverride> nclx;
};
// The primary "av01" item of `located` decoded and checked against its ispe, with its alpha.
std::expected<DecodedAvif, AvifDecodeError> decode_avif_primary(std::span<const std::uint8_t> input,
                                                                const isobmff::LocatedMeta& located,
                                                                std::optional<std::uint64_t> max_pixels);

// 16-bit planes of an AV1 picture (8-bit samples zero-extended, 16-bit ones moved) and its alpha.
struct WidenedAvif {
  DecodedYuvFrame frame;
  std::optional<AlphaPlane> alpha;
};
std::expected<WidenedAvif, HeifDecodeError> widen_av1_frame(Av1Frame frame);
std::expected<std::vector<std::uint16_t>, HeifDecodeError> widen_av1_plane(Av1Samples storage, std::uint8_t bit_depth,
                                                                           const char* plane);
// Sample i of an alpha plane at 8 or 16 bits.
std::uint8_t alpha_sample_8bit(const Av1AlphaPlane& alpha, std::uint64_t i);
std::uint16_t alpha_sample_16bit(const Av1AlphaPlane& alpha, std::uint64_t i);
inline std::uint64_t sample_count(const Av1Samples& s) {
  return std::visit([](const auto& v) { return static_cast<std::uint64_t>(v.size()); }, s);
}

}  // namespace avno::heic
