#include "heic-decoder/lib/storage_decode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "heic-decoder/lib/auxiliary_alpha.h"
#include "heic-decoder/lib/avif_storage.h"
#include "heic-decoder/lib/grid_adapters.h"
#include "heic-decoder/lib/grid_assembly.h"
#include "heic-decoder/lib/grid_placement.h"
#include "heic-decoder/lib/hevc_item_decode.h"
#include "heic-decoder/lib/uncompressed_storage.h"
#include "heic-decoder/yuv_transforms/frame_to_rgba.h"

namespace avno::heic {
namespace {

constexpr const char* kDirectStage = "HEIC direct transformed image adapter output";

HeifDecodeError unsupported(std::string text) { return HeifDecodeError{Unsupported{std::move(text)}}; }

// The plan of the pending transforms and the refusal of an output of the wrong length.
std::expected<TransformPlan, HeifDecodeError> output_plan(const DecodedYuvFrame& f,
                                                          std::span<const isobmff::ItemTransform> transforms,
                                                          std::uint64_t bytes_per_pixel, std::uint64_t out_size) {
  auto plan = build_transform_plan(f.width, f.height, transforms);
  if (!plan) return std::unexpected(lift(std::move(plan.error())));
  const std::uint64_t expected = std::uint64_t{plan->output_width} * plan->output_height * 4;
  const std::uint64_t actual = out_size / (bytes_per_pixel / 4);
  if (out_size != expected * (bytes_per_pixel / 4))
    return std::unexpected(lift(TransformGuardError{
        RgbaSampleCountMismatch{kDirectStage, actual, expected, plan->output_width, plan->output_height}}));
  return std::move(*plan);
}

bool has_reorientation(const TransformPlan& plan) {
  for (const TransformStep& s : plan.steps)
    if (s.kind != TransformStep::Kind::Crop) return true;
  return false;
}

// Pixels converted at a time by the transformed writer: a strip of whole source rows.
constexpr std::uint64_t kStripPixels = 262'144;

// The frame converted one strip of source rows at a time (alpha composed in), each converted
// pixel written at its place in the transformed output: no second full-size RGBA picture is
// held, only the strip. Rotations and mirrors alone are one affine map; with a crop every pixel
// goes through the plan (a cropped-away pixel has no place).
template <std::size_t Bpp>
std::expected<void, HeifDecodeError> write_transformed(const DecodedYuvFrame& f, const TransformPlan& plan,
                                                       const AlphaPlane* alpha, std::span<std::uint8_t> out) {
  const std::uint32_t W = f.width, H = f.height;
  if (W == 0 || H == 0) return {};
  const std::uint32_t rows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kStripPixels / W, 1, H));
  std::vector<std::uint8_t> strip;
  try {
    strip.resize(std::uint64_t{rows} * W * Bpp);
  } catch (const std::bad_alloc&) {
    return std::unexpected(lift(TransformGuardError{TransformAllocationFailed{"HEIC transformed render", std::uint64_t{rows} * W * (Bpp / 2)}}));
  }
  const std::optional<DirectGridPlan> affine = build_direct_grid_plan(plan);
  const std::int64_t stride = plan.output_width;
  std::uint8_t* o = out.data();
  for (std::uint32_t y0 = 0; y0 < H; y0 += rows) {
    const std::uint32_t n = std::min(rows, H - y0);
    const std::span<std::uint8_t> part(strip.data(), std::uint64_t{n} * W * Bpp);
    std::expected<void, HeicDecodeError> ok;
    if constexpr (Bpp == 4) ok = hevc_frame_to_rgba8(f, 0, y0, W, n, part);
    else ok = hevc_frame_region_to_rgba16(f, 0, y0, W, n, part);
    if (!ok) return std::unexpected(lift(std::move(ok.error())));
    if (alpha != nullptr) {
      const std::uint16_t* a = alpha->samples.data() + std::uint64_t{y0} * W;
      for (std::uint64_t i = 0; i < std::uint64_t{n} * W; ++i) {
        if constexpr (Bpp == 4) {
          part[i * 4 + 3] = scale_sample_to_8bit(a[i], alpha->bit_depth);
        } else {
          const std::uint16_t v = widen_sample_to_16bit(a[i], alpha->bit_depth);
          part[i * 8 + 6] = static_cast<std::uint8_t>(v & 0xFF);
          part[i * 8 + 7] = static_cast<std::uint8_t>(v >> 8);
        }
      }
    }
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::uint8_t* src = part.data() + std::uint64_t{j} * W * Bpp;
      const std::uint32_t sy = y0 + j;
      if (affine) {
        const DirectGridPlan& m = *affine;
        std::int64_t at = (m.x_offset + m.xy * sy) + stride * (m.y_offset + m.yy * sy);
        const std::int64_t step = m.xx + stride * m.yx;
        for (std::uint32_t x = 0; x < W; ++x, at += step) std::memcpy(o + at * static_cast<std::int64_t>(Bpp), src + std::uint64_t{x} * Bpp, Bpp);
        continue;
      }
      for (std::uint32_t x = 0; x < W; ++x) {
        auto to = map_source_to_destination(plan, x, sy);
        if (!to) return std::unexpected(lift(std::move(to.error())));
        if (!*to) continue;
        std::memcpy(o + (std::uint64_t{(*to)->second} * plan.output_width + (*to)->first) * Bpp,
                    src + std::uint64_t{x} * Bpp, Bpp);
      }
    }
  }
  return {};
}

std::expected<std::uint8_t, HeifDecodeError> frame_depth(const DecodedYuvFrame& f) {
  auto d = check_bit_depth_pair(f.luma_bit_depth, f.chroma_bit_depth);
  if (!d) return std::unexpected(lift(std::move(d.error())));
  return *d;
}

// A grid's alpha plane (of the canvas size) into an output the grid adapters have written with
// the transforms applied: each output pixel takes the alpha of its source pixel.
std::expected<void, HeifDecodeError> compose_alpha_transformed(const AlphaPlane& alpha,
                                                               std::span<const isobmff::ItemTransform> transforms,
                                                               bool wide, std::span<std::uint8_t> out) {
  auto plan = build_transform_plan(alpha.width, alpha.height, transforms);
  if (!plan) return std::unexpected(lift(std::move(plan.error())));
  if (plan->steps.empty()) {
    auto ok = wide ? compose_alpha_rgba16(out, alpha.width, alpha.height, alpha)
                   : compose_alpha_rgba8(out, alpha.width, alpha.height, alpha);
    if (!ok) return std::unexpected(lift(std::move(ok.error())));
    return {};
  }
  if (auto ok = check_alpha_plane(alpha, alpha.width, alpha.height); !ok) return std::unexpected(lift(std::move(ok.error())));
  const std::uint64_t pixels = std::uint64_t{plan->output_width} * plan->output_height;
  const std::size_t bpp = wide ? 8 : 4;
  if (out.size() != pixels * bpp)
    return std::unexpected(lift(TransformGuardError{RgbaSampleCountMismatch{
        kDirectStage, out.size() / (bpp / 4), pixels * 4, plan->output_width, plan->output_height}}));
  std::uint8_t* o = out.data();
  for (std::uint32_t y = 0; y < plan->output_height; ++y)
    for (std::uint32_t x = 0; x < plan->output_width; ++x, o += bpp) {
      auto src = map_destination_to_source(*plan, x, y);
      if (!src) return std::unexpected(lift(std::move(src.error())));
      const std::uint16_t a = alpha.samples[std::uint64_t{src->second} * alpha.width + src->first];
      if (wide) {
        const std::uint16_t v = widen_sample_to_16bit(a, alpha.bit_depth);
        o[6] = static_cast<std::uint8_t>(v & 0xFF);
        o[7] = static_cast<std::uint8_t>(v >> 8);
      } else {
        o[3] = scale_sample_to_8bit(a, alpha.bit_depth);
      }
    }
  return {};
}

template <bool Wide>
std::expected<void, HeifDecodeError> decode_storage(std::span<const std::uint8_t> input, ImageFamily hint,
                                                    const image::DecodeGuardrails& guardrails,
                                                    std::optional<isobmff::HeicPrimaryImage> resolved,
                                                    std::span<std::uint8_t> out) {
  auto family = detect_image_family(input, hint, std::nullopt);
  if (!family) return std::unexpected(std::move(family.error()));
  if (*family == ImageFamily::Avif) return decode_avif_storage(input, guardrails, Wide, out);
  if (auto uncompressed = decode_uncompressed_storage(input, guardrails, Wide, out)) return std::move(*uncompressed);
  auto transforms = isobmff::parse_primary_transforms(input);
  if (!transforms) return std::unexpected(lift(HeicDecodeError{ParsePrimaryTransforms{std::move(transforms.error())}}));
  if (!resolved) {
    auto parsed = isobmff::parse_grid_item(input, nullptr);
    if (!parsed) return std::unexpected(lift(HeicDecodeError{ExtractPrimaryPayload{std::move(parsed.error())}}));
    resolved = std::move(*parsed);
  }
  if (const auto* grid = std::get_if<isobmff::ResolvedGrid>(&*resolved)) {
    if (auto ok = check_pixel_limit(grid->descriptor.output_width, grid->descriptor.output_height, guardrails); !ok)
      return std::unexpected(ok.error());
    auto alpha = heic_grid_alpha(input, *grid, guardrails);
    if (!alpha) return std::unexpected(std::move(alpha.error()));
    std::expected<void, HeifDecodeError> done;
    if constexpr (Wide) {
      done = grid_rgba16_adapter(*grid, transforms->transforms, out);
    } else {
      done = grid_rgba8_adapter(*grid, transforms->transforms, out);
    }
    if (!done || !*alpha) return done;
    return compose_alpha_transformed(**alpha, transforms->transforms, Wide, out);
  }
  auto decoded = decode_heic_primary_with_alpha(input, std::get<isobmff::SingleCodedImage>(*resolved), guardrails);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const AlphaPlane* alpha = decoded->alpha ? &*decoded->alpha : nullptr;
  if constexpr (Wide) {
    return write_heic_rgba16_direct(std::move(decoded->frame), transforms->transforms, out, alpha);
  } else {
    return write_heic_rgba8_direct(std::move(decoded->frame), transforms->transforms, out, alpha);
  }
}

}  // namespace

std::expected<DecodedYuvFrame, HeifDecodeError> decode_heic_primary(std::span<const std::uint8_t> input,
                                                                    const isobmff::SingleCodedImage& item,
                                                                    const image::DecodeGuardrails& guardrails) {
  auto props = parse_primary_heic_properties(input, item.item_id);
  if (!props) return std::unexpected(lift(std::move(props.error())));
  if (auto ok = hevc_stream_preflight(props->hvcc, item.payload, std::nullopt, guardrails); !ok)
    return std::unexpected(std::move(ok.error()));
  auto frame = decode_heic_primary_frame(props->hvcc, item.payload);
  if (!frame) return std::unexpected(lift(std::move(frame.error())));
  if (auto ok = check_pixel_limit(frame->width, frame->height, guardrails); !ok) return std::unexpected(ok.error());
  apply_nclx_override(*frame, props->nclx);
  return std::move(*frame);
}

std::expected<void, HeifDecodeError> write_heic_rgba8_direct(DecodedYuvFrame frame,
                                                             std::span<const isobmff::ItemTransform> transforms,
                                                             std::span<std::uint8_t> out, const AlphaPlane* alpha) {
  auto depth = frame_depth(frame);
  if (!depth) return std::unexpected(depth.error());
  if (*depth > 8) return std::unexpected(unsupported("HEIC storage is RGBA16, not RGBA8"));
  auto plan = output_plan(frame, transforms, 4, out.size());
  if (!plan) return std::unexpected(plan.error());
  if (alpha != nullptr)
    if (auto ok = check_alpha_plane(*alpha, frame.width, frame.height); !ok) return std::unexpected(lift(std::move(ok.error())));
  // The alpha plane covers the whole frame: with nothing to transform it goes straight into the
  // output, with a crop the frame goes through the transformed writer like for a rotation.
  if (alpha != nullptr && plan->steps.empty()) {
    auto ok = hevc_frame_to_rgba8(frame, 0, 0, frame.width, frame.height, out);
    if (ok) ok = compose_alpha_rgba8(out, frame.width, frame.height, *alpha);
    if (!ok) return std::unexpected(lift(std::move(ok.error())));
    return {};
  }
  if (has_reorientation(*plan) || alpha != nullptr) return write_transformed<4>(frame, *plan, alpha, out);
  auto origin = map_destination_to_source(*plan, 0, 0);
  if (!origin) return std::unexpected(lift(std::move(origin.error())));
  if (auto ok = hevc_frame_to_rgba8(frame, origin->first, origin->second, plan->output_width, plan->output_height, out); !ok)
    return std::unexpected(lift(std::move(ok.error())));
  return {};
}

std::expected<void, HeifDecodeError> write_heic_rgba16_direct(DecodedYuvFrame frame,
                                                              std::span<const isobmff::ItemTransform> transforms,
                                                              std::span<std::uint8_t> out, const AlphaPlane* alpha) {
  auto depth = frame_depth(frame);
  if (!depth) return std::unexpected(depth.error());
  if (*depth <= 8) return std::unexpected(unsupported("HEIC storage is RGBA8, not RGBA16"));
  auto plan = output_plan(frame, transforms, 8, out.size());
  if (!plan) return std::unexpected(plan.error());
  if (alpha != nullptr)
    if (auto ok = check_alpha_plane(*alpha, frame.width, frame.height); !ok) return std::unexpected(lift(std::move(ok.error())));
  if (!plan->steps.empty()) return write_transformed<8>(frame, *plan, alpha, out);
  auto ok = hevc_frame_to_rgba16(frame, out);
  if (ok && alpha != nullptr) ok = compose_alpha_rgba16(out, frame.width, frame.height, *alpha);
  if (!ok) return std::unexpected(lift(std::move(ok.error())));
  return {};
}

std::expected<void, HeifDecodeError> decode_storage_rgba8(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                          const image::DecodeGuardrails& guardrails,
                                                          std::optional<isobmff::HeicPrimaryImage> resolved,
                                                          std::span<std::uint8_t> out) {
  return decode_storage<false>(input, family_hint, guardrails, std::move(resolved), out);
}

std::expected<void, HeifDecodeError> decode_storage_rgba16(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                           const image::DecodeGuardrails& guardrails,
                                                           std::optional<isobmff::HeicPrimaryImage> resolved,
                                                           std::span<std::uint8_t> out) {
  if (out.size() % 2 != 0) return std::unexpected(unsupported("RGBA16 image adapter output has an odd byte length"));
  return decode_storage<true>(input, family_hint, guardrails, std::move(resolved), out);
}

}  // namespace avno::heic
