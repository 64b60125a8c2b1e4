/*
 * Serves a primary unci item in two ways, as a probe that decodes no pixels and as a full decode
 * into the caller's RGBA buffer. Both check the pixel limit and parse the item's transforms from
 * the input bytes. The decode then turns the transforms into a plan, checks the buffer's kind and
 * length against it, and lets write_pixels pull each output pixel from the decoded planes.
 * Failures from the stages below are wrapped or lifted into HeifDecodeError, so callers handle one
 * error type.
 */
#include "heic-decoder/lib/uncompressed_storage.h"

#include <fmt/format.h>

#include "heic-decoder/lib/colour_profile.h"
#include "heic-decoder/lib/transform_plan.h"
#include "heic-decoder/lib/uncompressed_decode.h"

namespace avno::heic {
namespace {

constexpr const char* kStage = "uncompressed HEIF direct transformed image adapter output";

HeifDecodeError wrap(UncompressedDecodeError e) { return HeifDecodeError{UncompressedDecode{std::move(e)}}; }

// Scales by 255 over the depth's maximum, and adding m / 2 first makes the division round to
// nearest. At depth 5, m is 31 and v = 16 gives (4080 + 15) / 31 = 132, while 31 gives exactly
// 255.
std::uint8_t to_8bit(std::uint16_t v, std::uint8_t depth) {
  if (depth == 8) return static_cast<std::uint8_t>(v);
  const std::uint32_t m = (1u << depth) - 1;
  return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + m / 2) / m);
}

// Widens by moving the value to the top and filling the freed low bits with its own high bits, so
// full scale stays full scale. At depth 10, 1023 becomes 65472 | 63 = 65535. The second shift
// count is negative below depth 8, so callers pass deeper samples only.
std::uint16_t to_16bit(std::uint16_t v, std::uint8_t depth) {
  if (depth >= 16) return v;
  const std::uint32_t wide = (std::uint32_t{v} << (16 - depth)) | (std::uint32_t{v} >> (2 * depth - 16));
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(wide, 65535));
}

// Walks the destination in row order and looks up the source pixel for each position, so rotation,
// mirroring or cropping needs no intermediate image. Writes through `out` are not bounds-checked
// here: the caller must have matched its length to the plan first.
std::expected<void, HeifDecodeError> write_pixels(const UncompressedImage& image, const TransformPlan& plan, bool wide,
                                                  std::span<std::uint8_t> out) {
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < plan.output_height; ++y)
    for (std::uint32_t x = 0; x < plan.output_width; ++x) {
      auto src = map_destination_to_source(plan, x, y);
      if (!src) return std::unexpected(lift(std::move(src.error())));
      auto px = uncompressed_pixel_rgba(image, std::uint64_t{src->second} * image.width + src->first);
      if (!px) return std::unexpected(wrap(std::move(px.error())));
      for (std::uint16_t v : {px->r, px->g, px->b, px->a}) {
        if (wide) {
          const std::uint16_t w = to_16bit(v, image.output_bit_depth);
          // Low byte first, which fixes little-endian output whatever the host's byte order.
          out[at++] = static_cast<std::uint8_t>(w);
          out[at++] = static_cast<std::uint8_t>(w >> 8);
        } else {
          out[at++] = to_8bit(v, image.output_bit_depth);
        }
      }
    }
  return {};
}

}  // namespace

std::expected<ProbedImage, HeifDecodeError> probe_uncompressed_image(std::span<const std::uint8_t> input,
                                                                     const isobmff::UncompressedPrimaryProperties& p,
                                                                     const image::DecodeGuardrails& guardrails) {
  const std::uint32_t width = p.spatial_extents.image_width, height = p.spatial_extents.image_height;
  if (auto ok = check_pixel_limit(width, height, guardrails); !ok) return std::unexpected(ok.error());
  // `p` holds no transform list, so `input` must be the same file that `p` was parsed from.
  auto transforms = isobmff::parse_primary_transforms(input);
  if (!transforms) return std::unexpected(wrap(UncompressedDecodeError::transforms(std::move(transforms.error()))));
  auto rc = resolve_uncompressed_components(p);
  if (!rc) return std::unexpected(wrap(std::move(rc.error())));
  auto map = map_uncompressed_channels(rc->components, rc->interleave_type);
  if (!map) return std::unexpected(wrap(std::move(map.error())));
  auto depth = uncompressed_output_bit_depth(map->present, map->bit_depth);
  if (!depth) return std::unexpected(wrap(std::move(depth.error())));
  ColourInfo colour{std::nullopt, p.nclx};
  // Colour information of another kind leaves the profile empty, and nclx is still passed on.
  if (p.icc && isobmff::is_icc(*p.icc)) colour.icc_profile = std::get<isobmff::IccColour>(p.icc->kind).icc_profile;
  return finish_probe(width, height, *depth, transforms->transforms, icc_profile_from_colour_info(colour));
}

std::optional<std::expected<void, HeifDecodeError>> decode_uncompressed_storage(std::span<const std::uint8_t> input,
                                                                                const image::DecodeGuardrails& guardrails,
                                                                                bool wide, OutputBuffer& out) {
  using Result = std::expected<void, HeifDecodeError>;
  auto props = isobmff::parse_uncompressed_properties(input);
  // Tested ahead of the general failure below, since a different item type means another route
  // should try the file, whereas broken unci properties are a real error.
  if (!props && std::holds_alternative<isobmff::UnexpectedPrimaryItemType>(props.error().v)) return std::nullopt;
  if (!props) return Result(std::unexpected(wrap(UncompressedDecodeError::properties(std::move(props.error())))));
  const std::uint32_t width = props->spatial_extents.image_width, height = props->spatial_extents.image_height;
  if (auto ok = check_pixel_limit(width, height, guardrails); !ok) return Result(std::unexpected(ok.error()));
  auto transforms = isobmff::parse_primary_transforms(input);
  if (!transforms) return Result(std::unexpected(wrap(UncompressedDecodeError::transforms(std::move(transforms.error())))));
  auto image = decode_uncompressed_image(input);
  if (!image) return Result(std::unexpected(wrap(std::move(image.error()))));
  const bool needs_wide = image->output_bit_depth > 8;
  // No conversion between storage widths: a 10-bit image is refused for RGBA8 and an 8-bit one for
  // RGBA16. This also keeps to_16bit to depths above 8.
  if (needs_wide != wide)
    return Result(std::unexpected(HeifDecodeError{Unsupported{fmt::format(
        "uncompressed HEIF storage is RGBA{}, not RGBA{}", needs_wide ? 16 : 8, wide ? 16 : 8)}}));
  auto plan = build_transform_plan(image->width, image->height, transforms->transforms);
  if (!plan) return Result(std::unexpected(lift(std::move(plan.error()))));
  std::uint64_t expected;
  if (__builtin_mul_overflow(std::uint64_t{plan->output_width} * plan->output_height, 4, &expected))
    return Result(std::unexpected(lift(TransformGuardError{SampleCountOverflow{plan->output_width, plan->output_height}})));
  // Lengths are compared in samples, and a wide sample takes two bytes. A 4 x 2 output needs 32
  // samples, so 32 bytes narrow or 64 wide.
  const std::uint64_t actual = wide ? out.size() / 2 : out.size();
  if (actual != expected)
    return Result(std::unexpected(lift(TransformGuardError{
        RgbaSampleCountMismatch{kStage, actual, expected, plan->output_width, plan->output_height}})));
  return write_pixels(*image, *plan, wide, out.get());
}

}  // namespace avno::heic
