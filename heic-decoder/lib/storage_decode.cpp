#include "heic-decoder/lib/storage_decode.h"

#include <cstring>
#include <new>
#include <vector>

#include "heic-decoder/lib/auxiliary_alpha.h"
#include "heic-decoder/lib/avif_storage.h"
#include "heic-decoder/lib/grid_adapters.h"
#include "heic-decoder/lib/grid_assembly.h"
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

// The whole frame rendered once, then every output pixel fetched from its source pixel.
template <class Render>
std::expected<void, HeifDecodeError> write_transformed(const DecodedYuvFrame& f, const TransformPlan& plan,
                                                       std::size_t bpp, std::span<std::uint8_t> out, Render render) {
  std::vector<std::uint8_t> whole;
  try {
    whole.resize(std::uint64_t{f.width} * f.height * bpp);
  } catch (const std::bad_alloc&) {
    return std::unexpected(lift(TransformGuardError{
        TransformAllocationFailed{"HEIC transformed render", std::uint64_t{f.width} * f.height * (bpp / 2)}}));
  }
  if (auto ok = render(std::span<std::uint8_t>(whole)); !ok) return std::unexpected(lift(std::move(ok.error())));
  std::uint8_t* o = out.data();
  for (std::uint32_t y = 0; y < plan.output_height; ++y)
    for (std::uint32_t x = 0; x < plan.output_width; ++x, o += bpp) {
      auto src = map_destination_to_source(plan, x, y);
      if (!src) return std::unexpected(lift(std::move(src.error())));
      std::memcpy(o, whole.data() + (std::uint64_t{src->second} * f.width + src->first) * bpp, bpp);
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
  auto render = [&frame, alpha](std::span<std::uint8_t> whole) {
    auto ok = hevc_frame_to_rgba8(frame, 0, 0, frame.width, frame.height, whole);
    if (ok && alpha != nullptr) ok = compose_alpha_rgba8(whole, frame.width, frame.height, *alpha);
    return ok;
  };
  // The alpha plane covers the whole frame: with nothing to transform it goes straight into the
  // output, with a crop the frame is rendered whole first like for a rotation.
  if (alpha != nullptr && plan->steps.empty()) {
    if (auto ok = render(out); !ok) return std::unexpected(lift(std::move(ok.error())));
    return {};
  }
  if (has_reorientation(*plan) || alpha != nullptr) return write_transformed(frame, *plan, 4, out, render);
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
  auto render = [&frame, alpha](std::span<std::uint8_t> whole) {
    auto ok = hevc_frame_to_rgba16(frame, whole);
    if (ok && alpha != nullptr) ok = compose_alpha_rgba16(whole, frame.width, frame.height, *alpha);
    return ok;
  };
  if (!plan->steps.empty()) return write_transformed(frame, *plan, 8, out, render);
  if (auto ok = render(out); !ok) return std::unexpected(lift(std::move(ok.error())));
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
