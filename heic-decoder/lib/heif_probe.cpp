/*
 * Finds out what the primary image is and how large and deep it will be, from container boxes and
 * coded headers alone. The entry point picks the family, sends AVIF to its own probe, then tries
 * the uncompressed parse and last the HEVC one. HEVC has two stages: a direct attempt on a single
 * coded item, and a grid-capable parse when that attempt gives no answer. Both stages check the
 * pixel limit before the bit depth and end in the same finishing step, which applies the
 * transforms to the size.
 */
#include "heic-decoder/lib/heif_probe.h"

#include <algorithm>
#include <fmt/format.h>

#include "heic-decoder/isobmff/box_reader.h"
#include "heic-decoder/isobmff/primary_item.h"
#include "heic-decoder/lib/avif_storage.h"
#include "heic-decoder/lib/colour_profile.h"
#include "heic-decoder/lib/grid_preflight.h"
#include "heic-decoder/lib/hevc_preflight.h"
#include "heic-decoder/lib/transform_plan.h"
#include "heic-decoder/lib/uncompressed_storage.h"
#include "heic-decoder/yuv_transforms/frame_to_rgba.h"

namespace avno::heic {
namespace {

using isobmff::FourCc;

bool brand_in(const FourCc& b, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&b](const char* s) { return b == FourCc::of(s); });
}

// Gives no family when the boxes cannot be read, when ftyp is missing or malformed, or when no
// brand is known; the caller then falls back on its hint.
std::optional<ImageFamily> family_from_brands(std::span<const std::uint8_t> input) {
  auto boxes = isobmff::read_boxes(input, 0);
  if (!boxes) return std::nullopt;
  const isobmff::BoxRecord* ftyp = isobmff::find_first_box(*boxes, FourCc::of("ftyp"));
  // The payload is a four-byte major brand, a four-byte minor version and then four-byte
  // compatible brands, so it needs at least 8 bytes and a multiple of 4. The size check also
  // covers the copy of the major brand below.
  if (ftyp == nullptr || ftyp->payload.size() < 8 || ftyp->payload.size() % 4 != 0) return std::nullopt;
  FourCc major;
  std::copy_n(ftyp->payload.begin(), 4, major.bytes.begin());
  std::vector<FourCc> brands{major};
  // Starting at 8 skips the minor version, which is no brand. A 16-byte payload thus gives three
  // brands: the major one and those at 8 and 12.
  for (std::size_t i = 8; i + 4 <= ftyp->payload.size(); i += 4) {
    FourCc b;
    std::copy_n(ftyp->payload.begin() + static_cast<std::ptrdiff_t>(i), 4, b.bytes.begin());
    brands.push_back(b);
  }
  // All brands are searched for AVIF before any is tried for HEIF, because AVIF files commonly
  // list mif1 or miaf too. With major mif1 and a compatible avif the result is Avif; a single pass
  // in file order would say Heif.
  for (const FourCc& b : brands)
    if (brand_in(b, {"avif", "avis"})) return ImageFamily::Avif;
  for (const FourCc& b : brands)
    if (brand_in(b, {"mif1", "msf1", "heic", "hevc", "miaf", "heim", "heis", "heix", "hevx"})) return ImageFamily::Heif;
  return std::nullopt;
}

}  // namespace

std::expected<ProbedImage, HeifDecodeError> finish_probe(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                                         std::span<const isobmff::ItemTransform> transforms,
                                                         std::optional<std::vector<std::uint8_t>> icc) {
  // The arguments are the coded size; the stored width and height are the result of the
  // transforms, so they may differ from what the pixel limit was checked against.
  auto size = transformed_size(width, height, transforms);
  if (!size) return std::unexpected(lift(std::move(size.error())));
  ProbedImage p;
  p.width = size->first;
  p.height = size->second;
  p.bit_depth = depth;
  // Depths up to 8 go out as 8-bit samples and anything deeper as 16-bit: a depth of 10 gives 16.
  p.output_bits = depth < 9 ? 8 : 16;
  p.icc_profile = std::move(icc);
  return p;
}

namespace {

// The single coded item's checks of the direct attempt; none means "try the grid-capable parse".
std::optional<std::expected<ProbedImage, HeifDecodeError>> probe_direct(
    std::span<const std::uint8_t> input, std::span<const isobmff::ItemTransform> transforms,
    const std::optional<std::vector<std::uint8_t>>& icc, const image::DecodeGuardrails& guardrails) {
  auto props = isobmff::parse_heic_properties(input);
  if (!props) return std::nullopt;
  const std::vector<std::uint8_t>* sps_unit = nullptr;
  // The NAL unit type is the six bits after the top bit of the first byte, and 33 is the sequence
  // parameter set: 0x42 shifted right by one is 33. The first match wins, and the pointer refers
  // into props, which lives until the function returns.
  for (const auto& array : props->hvcc.nal_arrays) {
    for (const auto& unit : array.nal_units)
      if (unit.size() >= 2 && ((unit[0] >> 1) & 0x3F) == 33) {
        sps_unit = &unit;
        break;
      }
    if (sps_unit != nullptr) break;
  }
  if (sps_unit == nullptr) return std::nullopt;
  auto sps = preflight_sps_nal(*sps_unit, 0);
  if (!sps) return std::nullopt;
  auto info = sps_geometry(*sps);
  if (!info) return std::nullopt;
  const std::uint32_t w = props->spatial_extents.image_width, h = props->spatial_extents.image_height;
  // A coded size that differs from the declared one is no error at this stage; the grid-capable
  // parse looks at the item again and reports it there.
  if (info->width != w || info->height != h) return std::nullopt;
  // From here on failures are returned as errors, since a second parse would not lift a limit or
  // change an unsupported depth.
  if (auto ok = check_pixel_limit(w, h, guardrails); !ok) return std::unexpected(ok.error());
  auto depth = check_bit_depth_pair(info->luma_bit_depth, info->chroma_bit_depth);
  if (!depth) return std::unexpected(lift(std::move(depth.error())));
  // The profile is copied, not moved, because the caller still needs its own when this attempt
  // gives no answer.
  return finish_probe(w, h, *depth, transforms, icc);
}

std::expected<ProbedImage, HeifDecodeError> probe_grid_capable(std::span<const std::uint8_t> input,
                                                               std::span<const isobmff::ItemTransform> transforms,
                                                               std::optional<std::vector<std::uint8_t>> icc,
                                                               const image::DecodeGuardrails& guardrails) {
  auto primary = isobmff::parse_grid_item(input, nullptr);
  if (!primary) return std::unexpected(lift(HeicDecodeError{ExtractPrimaryPayload{std::move(primary.error())}}));
  if (auto* single = std::get_if<isobmff::SingleCodedImage>(&*primary)) {
    // The properties are parsed separately from the payload, so the item ID is passed along to
    // make sure that both describe the same item.
    auto props = parse_primary_heic_properties(input, single->item_id);
    if (!props) return std::unexpected(lift(std::move(props.error())));
    auto info = preflight_hevc_item(props->hvcc, single->payload);
    if (!info) return std::unexpected(lift(std::move(info.error())));
    const std::uint32_t w = props->spatial_extents.image_width, h = props->spatial_extents.image_height;
    if (info->width != w || info->height != h)
      return std::unexpected(lift(HeicDecodeError{DecodedGeometryMismatch{w, h, info->width, info->height}}));
    if (auto ok = check_pixel_limit(info->width, info->height, guardrails); !ok) return std::unexpected(ok.error());
    auto depth = check_bit_depth_pair(info->luma_bit_depth, info->chroma_bit_depth);
    if (!depth) return std::unexpected(lift(std::move(depth.error())));
    auto probed = finish_probe(info->width, info->height, *depth, transforms, std::move(icc));
    // The parse is handed over only after the last use of single, which points into it, and only
    // when the probe succeeded.
    if (probed) probed->resolved_hevc_primary = std::move(*primary);
    return probed;
  }
  const auto& grid = std::get<isobmff::ResolvedGrid>(*primary);
  // For a grid the limit applies to the assembled output size, and it is checked before any tile
  // is looked at.
  if (auto ok = check_pixel_limit(grid.descriptor.output_width, grid.descriptor.output_height, guardrails); !ok)
    return std::unexpected(ok.error());
  if (auto ok = preflight_heic_grid(grid, guardrails); !ok) return std::unexpected(ok.error());
  // The first tile is read just below, so an empty list has to end here.
  if (grid.tiles.empty())
    return std::unexpected(lift(HeicDecodeError{InvalidDecodedFrame{"grid tile list cannot be empty"}}));
  // The first tile supplies the bit depth for the whole grid, while width and height come from the
  // grid descriptor.
  auto info = preflight_hevc_item(*grid.tiles[0].hvcc, *grid.tiles[0].payload);
  if (!info) return std::unexpected(lift(std::move(info.error())));
  auto depth = check_bit_depth_pair(info->luma_bit_depth, info->chroma_bit_depth);
  if (!depth) return std::unexpected(lift(std::move(depth.error())));
  auto probed = finish_probe(grid.descriptor.output_width, grid.descriptor.output_height, *depth, transforms, std::move(icc));
  // This must stay after finish_probe, since grid is a reference into the object moved from here.
  if (probed) probed->resolved_hevc_primary = std::move(*primary);
  return probed;
}

std::expected<ProbedImage, HeifDecodeError> probe_hevc(std::span<const std::uint8_t> input,
                                                       const image::DecodeGuardrails& guardrails) {
  auto transforms = isobmff::parse_primary_transforms(input);
  if (!transforms) return std::unexpected(lift(HeicDecodeError{ParsePrimaryTransforms{std::move(transforms.error())}}));
  // A missing or unreadable profile does not fail the probe; the image is then reported without
  // one.
  auto icc = primary_icc_profile(input);
  if (auto direct = probe_direct(input, transforms->transforms, icc, guardrails)) return std::move(*direct);
  return probe_grid_capable(input, transforms->transforms, std::move(icc), guardrails);
}

}  // namespace

std::expected<void, HeifDecodeError> check_pixel_limit(std::uint32_t width, std::uint32_t height,
                                                       const image::DecodeGuardrails& guardrails) {
  // One factor is widened first, so the product is formed in 64 bits: 65536 x 65536 is 4294967296,
  // which would wrap to 0 in 32 bits and pass the limit.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Without a configured maximum every size passes, and a count equal to the maximum is still
  // accepted.
  if (guardrails.max_pixels && pixels > *guardrails.max_pixels)
    return std::unexpected(lift(GuardrailError{PixelCountExceeded{width, height, pixels, *guardrails.max_pixels}}));
  return {};
}

std::expected<ImageFamily, HeifDecodeError> detect_image_family(std::span<const std::uint8_t> input,
                                                                std::optional<ImageFamily> hint,
                                                                std::optional<std::uint64_t> max_input_bytes) {
  // The input size is checked before any box is read, so an oversized input costs no parsing.
  if (max_input_bytes && input.size() > *max_input_bytes)
    return std::unexpected(lift(GuardrailError{InputTooLarge{input.size(), *max_input_bytes}}));
  if (auto family = family_from_brands(input)) return *family;
  if (hint) return *hint;
  return std::unexpected(
      HeifDecodeError{Unsupported{"Unsupported HEIF/AVIF file type: could not infer image family from ftyp brands"}});
}

std::optional<std::vector<std::uint8_t>> primary_icc_profile(std::span<const std::uint8_t> input) {
  auto colour = isobmff::parse_grid_properties(input);
  if (!colour) return std::nullopt;
  ColourInfo info{colour->icc ? std::optional(std::move(colour->icc->bytes)) : std::nullopt, colour->nclx};
  return icc_profile_from_colour_info(info);
}

std::expected<isobmff::HeicPrimaryProperties, HeicDecodeError> parse_primary_heic_properties(
    std::span<const std::uint8_t> input, std::uint32_t item_id) {
  auto props = isobmff::parse_heic_properties(input);
  if (!props) return std::unexpected(HeicDecodeError{ParsePrimaryProperties{std::move(props.error())}});
  // Equal IDs are required because the caller combines these properties with a payload extracted
  // by another parse.
  if (props->item_id != item_id)
    return std::unexpected(HeicDecodeError{InvalidDecodedFrame{fmt::format(
        "primary item_ID mismatch between HEIC property parse ({}) and extracted payload ({})", props->item_id, item_id)}});
  return std::move(*props);
}

std::expected<ProbedImage, HeifDecodeError> probe_heif_image(std::span<const std::uint8_t> input,
                                                             std::optional<ImageFamily> hint,
                                                             const image::DecodeGuardrails& guardrails) {
  auto family = detect_image_family(input, hint, guardrails.max_input_bytes);
  if (!family) return std::unexpected(std::move(family.error()));
  if (*family == ImageFamily::Avif) return probe_avif_image(input, guardrails);
  auto uncompressed = isobmff::parse_uncompressed_properties(input);
  if (uncompressed) return probe_uncompressed_image(input, *uncompressed, guardrails);
  // Only an unexpected item type means that the primary item is not an uncompressed one and HEVC
  // is worth trying. Any other failure is reported as it is, and not hidden behind a later HEVC
  // error.
  if (!std::holds_alternative<isobmff::UnexpectedPrimaryItemType>(uncompressed.error().v))
    return std::unexpected(HeifDecodeError{
        UncompressedDecode{UncompressedDecodeError::properties(std::move(uncompressed.error()))}});
  return probe_hevc(input, guardrails);
}

}  // namespace avno::heic
