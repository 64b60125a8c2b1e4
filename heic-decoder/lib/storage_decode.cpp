/*
 * Decodes the primary image of a HEIF file into a caller's RGBA8 or RGBA16 buffer, with transforms
 * and alpha applied. decode_storage picks the route: AVIF and uncompressed images go to their own
 * decoders, a grid goes through the grid adapters and gets its alpha afterwards, and a single
 * coded image is decoded to a YUV frame for the direct writers. Those run apply_planar_transforms
 * first. If it stops at a window, the rest is written with bilinear chroma; otherwise the frame is
 * converted with nearest chroma. The single-image writers check depth, output length and alpha
 * size before they write the first pixel.
 */
#include "heic-decoder/lib/storage_decode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "heic-decoder/chroma_upsampling/chroma_upsampling.h"
#include "heic-decoder/lib/auxiliary_alpha.h"
#include "heic-decoder/lib/avif_storage.h"
#include "heic-decoder/lib/grid_adapters.h"
#include "heic-decoder/lib/grid_assembly.h"
#include "heic-decoder/lib/grid_placement.h"
#include "heic-decoder/lib/hevc_item_decode.h"
#include "heic-decoder/lib/tile_pool.h"
#include "heic-decoder/lib/uncompressed_storage.h"
#include "heic-decoder/yuv_transforms/frame_to_rgba.h"

namespace avno::heic {
namespace {

// Names the failing stage in each output length mismatch reported here; the tests compare this
// text.
constexpr const char* kDirectStage = "HEIC direct transformed image adapter output";

HeifDecodeError unsupported(std::string text) { return HeifDecodeError{Unsupported{std::move(text)}}; }

// The plan of the pending transforms over a width x height source and the refusal of an
// output of the wrong length.
std::expected<TransformPlan, HeifDecodeError> output_plan(std::uint32_t width, std::uint32_t height,
                                                          std::span<const isobmff::ItemTransform> transforms,
                                                          std::uint64_t bytes_per_pixel, std::uint64_t out_size) {
  auto plan = build_transform_plan(width, height, transforms);
  if (!plan) return std::unexpected(lift(std::move(plan.error())));
  // Widened before multiplying, since the product of two 32-bit sizes can exceed 32 bits.
  const std::uint64_t pixels = std::uint64_t{plan->output_width} * plan->output_height;
  // Below 2^62 pixels the multiplication by 4 in the next step still fits in 64 bits.
  if (pixels >= (std::uint64_t{1} << 62))
    return std::unexpected(lift(TransformGuardError{SampleCountOverflow{plan->output_width, plan->output_height}}));
  const std::uint64_t expected = pixels * 4;
  // Lengths are reported in samples, and bytes_per_pixel / 4 is the size of one sample: 1 byte for
  // RGBA8, 2 for RGBA16. The comparison below is in bytes, because the division rounds: 65 bytes
  // for a picture of 32 RGBA16 samples would also count as 32.
  const std::uint64_t actual = out_size / (bytes_per_pixel / 4);
  if (out_size != expected * (bytes_per_pixel / 4))
    return std::unexpected(lift(TransformGuardError{
        RgbaSampleCountMismatch{kDirectStage, actual, expected, plan->output_width, plan->output_height}}));
  return std::move(*plan);
}

// Pixels converted at a time by the strip writer: whole source rows.
constexpr std::uint64_t kStripPixels = 262'144;

// A plan made of crops alone shows one upright rectangle of the source, which can be converted row
// by row without placing single pixels.
bool has_reorientation(const TransformPlan& plan) {
  for (const TransformStep& s : plan.steps)
    if (s.kind != TransformStep::Kind::Crop) return true;
  return false;
}

// Pixels of one block inside a strip: converted into a buffer that stays in the core's cache
// and written out from there, so a quarter turn touches only as many output rows as the block
// is wide instead of one row per source pixel of a whole strip.
constexpr std::uint64_t kBlockPixels = 16'384;

// A W x H source converted by `convert(x0, y0, w, h, block bytes)` one block at a time, alpha
// composed in, each converted pixel written at its place in the transformed output: no second
// full-size RGBA picture is held. Strips of whole rows run side by side on the pool, each
// converting its blocks left to right; every source pixel has its own output pixel, so the
// strips write disjoint parts of the output. Rotations and mirrors alone are one affine map;
// with a crop every pixel goes through the plan (a cropped-away pixel has no place). The first
// failure in strip order is returned.
template <std::size_t Bpp, class Convert>
std::expected<void, HeifDecodeError> write_strips(std::uint32_t W, std::uint32_t H, const TransformPlan& plan,
                                                  const AlphaPlane* alpha, std::span<std::uint8_t> out,
                                                  const Convert& convert) {
  // An empty source has nothing to write. Going on with H of 0 would make `rows` 0 and divide by
  // it.
  if (W == 0 || H == 0) return {};
  const std::uint32_t rows = std::min(transformed_strip_rows(W), H);
  // The width that brings a block near kBlockPixels, but at least 64 and at most W. Clearing the
  // lowest bit makes each block start at an even column of the source. For 4000 x 3000: 65 rows
  // per strip, 16384 / 65 = 252, already even, so 16 blocks per strip. For 512 x 512 the quotient
  // is 32 and the minimum of 64 applies.
  const auto block_width = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(W, std::max<std::uint64_t>(64, kBlockPixels / rows) & ~std::uint64_t{1}));
  // Empty when the plan cannot be put as a single affine map, as with a crop; the loop below then
  // asks the plan about each pixel.
  const std::optional<DirectGridPlan> affine = build_direct_grid_plan(plan);
  // Signed, because a turn or flip can step backwards through the output.
  const std::int64_t stride = plan.output_width;
  std::uint8_t* o = out.data();
  // Rounded up: 3000 rows in strips of 65 make 47 strips, the last with 10 rows.
  const std::uint32_t strips = (H + rows - 1) / rows;
  // One slot per strip, so that the workers can store their results without a lock.
  std::vector<std::expected<void, HeifDecodeError>> results(strips);
  parallel_for(strips, [&](std::size_t k) {
    const std::uint32_t y0 = static_cast<std::uint32_t>(k) * rows, n = std::min(rows, H - y0);
    std::vector<std::uint8_t> block;
    // A failed allocation is turned into this strip's result here, so that it comes back as an
    // error value like other failures and no exception leaves the worker.
    try {
      block.resize(std::uint64_t{n} * block_width * Bpp);
    } catch (const std::bad_alloc&) {
      results[k] = std::unexpected(lift(TransformGuardError{
          TransformAllocationFailed{"HEIC transformed render", std::uint64_t{n} * block_width * (Bpp / 2)}}));
      return;
    }
    // Wrapped in a lambda of its own so that a return inside ends only this strip and leaves its
    // outcome in the strip's slot.
    results[k] = [&]() -> std::expected<void, HeifDecodeError> {
      for (std::uint32_t x0 = 0; x0 < W; x0 += block_width) {
        const std::uint32_t w = std::min(block_width, W - x0);
        // Packed to the width `w` of this block, which is smaller than block_width at the right
        // edge. The conversion expects a buffer of exactly this size, and the offsets below use
        // the same row length.
        const std::span<std::uint8_t> part(block.data(), std::uint64_t{n} * w * Bpp);
        // Has to come before the alpha step: the conversion fills whole pixels, including an
        // opaque alpha that the plane then replaces.
        if (auto ok = convert(x0, y0, w, n, part); !ok) return ok;
        if (alpha != nullptr) {
          for (std::uint32_t j = 0; j < n; ++j) {
            // The plane is packed with W samples per row and is addressed in source coordinates,
            // before any transform. The callers have checked it against W x H.
            const std::uint16_t* a = alpha->samples.data() + std::uint64_t{y0 + j} * W + x0;
            std::uint8_t* p = part.data() + std::uint64_t{j} * w * Bpp;
            for (std::uint32_t i = 0; i < w; ++i, p += Bpp) {
              if constexpr (Bpp == 4) {
                p[3] = scale_sample_to_8bit(a[i], alpha->bit_depth);
              } else {
                const std::uint16_t v = widen_sample_to_16bit(a[i], alpha->bit_depth);
                // RGBA16 is stored low byte first, whatever the byte order of the machine.
                p[6] = static_cast<std::uint8_t>(v & 0xFF);
                p[7] = static_cast<std::uint8_t>(v >> 8);
              }
            }
          }
        }
        for (std::uint32_t j = 0; j < n; ++j) {
          const std::uint8_t* src = part.data() + std::uint64_t{j} * w * Bpp;
          const std::uint32_t sy = y0 + j;
          if (affine) {
            const DirectGridPlan& m = *affine;
            // How far the output position moves when the source moves one pixel to the right. Take
            // a 4 x 2 source turned by 90 degrees into 2 x 4: source (x, y) goes to (y, 3 - x), so
            // with a stride of 2 the step is -2. Source (0, 0) starts at pixel 6 and (1, 0)
            // follows at 4, one output row higher.
            const std::int64_t step = m.xx + stride * m.yx;
            std::int64_t at = (m.x_offset + m.xx * x0 + m.xy * sy) + stride * (m.y_offset + m.yx * x0 + m.yy * sy);
            // The row stays in one piece, as with no turn or with a top-bottom flip, and can be
            // copied at once. An output one pixel wide can also give a step of 1 after a quarter
            // turn; its pixels are just as contiguous.
            if (step == 1) {
              std::memcpy(o + at * static_cast<std::int64_t>(Bpp), src, std::uint64_t{w} * Bpp);
              continue;
            }
            for (std::uint32_t i = 0; i < w; ++i, at += step)
              std::memcpy(o + at * static_cast<std::int64_t>(Bpp), src + std::uint64_t{i} * Bpp, Bpp);
            continue;
          }
          for (std::uint32_t i = 0; i < w; ++i) {
            // The way with a crop. An error and an empty answer are different things: the first
            // ends the strip, the second means that the pixel was cropped away.
            auto to = map_source_to_destination(plan, x0 + i, sy);
            if (!to) return std::unexpected(lift(std::move(to.error())));
            if (!*to) continue;
            std::memcpy(o + (std::uint64_t{(*to)->second} * plan.output_width + (*to)->first) * Bpp,
                        src + std::uint64_t{i} * Bpp, Bpp);
          }
        }
      }
      return {};
    }();
  });
  // Read in strip order after all strips have finished, so the reported error does not depend on
  // which worker failed first.
  for (auto& r : results)
    if (!r) return r;
  return {};
}

// Converts a rectangle of the frame into a packed buffer, with the sample width fixed at compile
// time, and lifts the converter's error to the type used here. `part` has to hold exactly w * h *
// Bpp bytes.
template <std::size_t Bpp>
std::expected<void, HeifDecodeError> convert_region(const DecodedYuvFrame& f, std::uint32_t x0, std::uint32_t y0,
                                                    std::uint32_t w, std::uint32_t h, std::span<std::uint8_t> part) {
  std::expected<void, HeicDecodeError> ok;
  if constexpr (Bpp == 4) ok = hevc_frame_to_rgba8(f, x0, y0, w, h, part);
  else ok = hevc_frame_region_to_rgba16(f, x0, y0, w, h, part);
  if (!ok) return std::unexpected(lift(std::move(ok.error())));
  return {};
}

// A region converted by bands of rows side by side. A region the conversion refuses as a whole
// (out of the frame, or another output size) goes through in one piece for its exact error;
// otherwise each band makes the same frame checks, and the first failing band is reported.
template <std::size_t Bpp>
std::expected<void, HeifDecodeError> convert_region_in_bands(const DecodedYuvFrame& f, std::uint32_t x0,
                                                             std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                                                             std::span<std::uint8_t> out) {
  // An even number of rows, so bands begin at an even distance from y0 and do not split a pair of
  // rows that share chroma when y0 is even.
  constexpr std::uint32_t kBandRows = 64;
  const std::uint64_t row_bytes = std::uint64_t{w} * Bpp;
  // The sums are formed in 64 bits, as x0 + w could wrap in 32 and pass for a valid region. Up to
  // 64 rows there would be just one band, so the pool is not used.
  if (std::uint64_t{x0} + w > f.width || std::uint64_t{y0} + h > f.height || out.size() != row_bytes * h || h <= kBandRows)
    return convert_region<Bpp>(f, x0, y0, w, h, out);
  // Rounded up: 130 rows give bands of 64, 64 and 2.
  const std::uint32_t bands = (h + kBandRows - 1) / kBandRows;
  std::vector<std::expected<void, HeifDecodeError>> results(bands);
  parallel_for(bands, [&](std::size_t k) {
    const auto first = static_cast<std::uint32_t>(k) * kBandRows;
    const std::uint32_t n = std::min(kBandRows, h - first);
    // The subspans follow each other without overlap, so the bands can write at the same time.
    results[k] = convert_region<Bpp>(f, x0, y0 + first, w, n, out.subspan(first * row_bytes, n * row_bytes));
  });
  for (auto& r : results)
    if (!r) return r;
  return {};
}

// The whole frame through the strip writer with the nearest chroma sample of each pixel.
template <std::size_t Bpp>
std::expected<void, HeifDecodeError> write_transformed(const DecodedYuvFrame& f, const TransformPlan& plan,
                                                       const AlphaPlane* alpha, std::span<std::uint8_t> out) {
  // The strips read the frame in place through the reference and share it without copying; nothing
  // writes to it while they run.
  return write_strips<Bpp>(f.width, f.height, plan, alpha, out,
                           [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t n,
                               std::span<std::uint8_t> part) { return convert_region<Bpp>(f, x0, y0, w, n, part); });
}

// Reduces the luma and chroma depths to the one depth that selects the storage, or passes on the
// refusal of the pair.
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
  // The plan starts from the size of the alpha plane, which is the canvas, so that it matches the
  // plan by which the colour was placed.
  auto plan = build_transform_plan(alpha.width, alpha.height, transforms);
  if (!plan) return std::unexpected(lift(std::move(plan.error())));
  // Nothing to move: the plane and the output have the same layout and can be composed directly.
  if (plan->steps.empty()) {
    auto ok = wide ? compose_alpha_rgba16(out, alpha.width, alpha.height, alpha)
                   : compose_alpha_rgba8(out, alpha.width, alpha.height, alpha);
    if (!ok) return std::unexpected(lift(std::move(ok.error())));
    return {};
  }
  // Checked against its own stated size, because the loop below indexes the samples by that width
  // and height.
  if (auto ok = check_alpha_plane(alpha, alpha.width, alpha.height); !ok) return std::unexpected(lift(std::move(ok.error())));
  const std::uint64_t pixels = std::uint64_t{plan->output_width} * plan->output_height;
  const std::size_t bpp = wide ? 8 : 4;
  // The adapters have already written this output, but the loop moves a raw pointer through it, so
  // the length is confirmed before the first write.
  if (out.size() != pixels * bpp)
    return std::unexpected(lift(TransformGuardError{RgbaSampleCountMismatch{
        kDirectStage, out.size() / (bpp / 4), pixels * 4, plan->output_width, plan->output_height}}));
  std::uint8_t* o = out.data();
  for (std::uint32_t y = 0; y < plan->output_height; ++y)
    for (std::uint32_t x = 0; x < plan->output_width; ++x, o += bpp) {
      // Goes from output to source, the opposite of write_strips. Each output pixel has a source
      // even after a crop, so no pixel has to be skipped.
      auto src = map_destination_to_source(*plan, x, y);
      if (!src) return std::unexpected(lift(std::move(src.error())));
      const std::uint16_t a = alpha.samples[std::uint64_t{src->second} * alpha.width + src->first];
      if (wide) {
        const std::uint16_t v = widen_sample_to_16bit(a, alpha.bit_depth);
        // Only the alpha bytes are replaced; the colour from the grid adapter stays as it is.
        o[6] = static_cast<std::uint8_t>(v & 0xFF);
        o[7] = static_cast<std::uint8_t>(v >> 8);
      } else {
        o[3] = scale_sample_to_8bit(a, alpha.bit_depth);
      }
    }
  return {};
}

// The storage depth each output width takes.
template <std::size_t Bpp>
std::expected<void, HeifDecodeError> check_storage_depth(const DecodedYuvFrame& f) {
  // A frame of up to 8 bits is accepted only for RGBA8 and a deeper one only for RGBA16. A 10-bit
  // frame is thus refused for RGBA8 instead of losing its low bits.
  auto depth = frame_depth(f);
  if (!depth) return std::unexpected(depth.error());
  if (Bpp == 4 && *depth > 8) return std::unexpected(unsupported("HEIC storage is RGBA16, not RGBA8"));
  if (Bpp == 8 && *depth <= 8) return std::unexpected(unsupported("HEIC storage is RGBA8, not RGBA16"));
  return {};
}

// A frame whose pending transforms all keep its chroma grid: crops convert only their
// rectangle, turns and flips go through the strip writer with nearest chroma.
std::expected<void, HeifDecodeError> write_completed_rgba8(const DecodedYuvFrame& frame,
                                                           std::span<const isobmff::ItemTransform> transforms,
                                                           std::span<std::uint8_t> out, const AlphaPlane* alpha) {
  // Depth, output length and alpha size are checked in this order, ahead of the first write, so a
  // refused call leaves the output untouched.
  if (auto ok = check_storage_depth<4>(frame); !ok) return ok;
  auto plan = output_plan(frame.width, frame.height, transforms, 4, out.size());
  if (!plan) return std::unexpected(plan.error());
  if (alpha != nullptr)
    if (auto ok = check_alpha_plane(*alpha, frame.width, frame.height); !ok) return std::unexpected(lift(std::move(ok.error())));
  // The alpha plane covers the whole frame: with nothing to transform it goes straight into the
  // output, with a crop the frame goes through the transformed writer like for a rotation.
  if (alpha != nullptr && plan->steps.empty()) {
    // Colour first, alpha second: the conversion writes all four channels and would overwrite an
    // alpha composed earlier.
    if (auto ok = convert_region_in_bands<4>(frame, 0, 0, frame.width, frame.height, out); !ok) return ok;
    if (auto ok = compose_alpha_rgba8(out, frame.width, frame.height, *alpha); !ok)
      return std::unexpected(lift(std::move(ok.error())));
    return {};
  }
  // A crop with alpha also goes this way, because the plane has the size of the uncropped frame
  // and write_strips reads it in source coordinates.
  if (has_reorientation(*plan) || alpha != nullptr) return write_transformed<4>(frame, *plan, alpha, out);
  // Only crops are left here, or no step at all. The source of output pixel (0, 0) is then the
  // corner of the visible rectangle, and the output size is its extent. A 4 x 2 crop at (2, 2) of
  // an 8 x 6 frame converts just those 8 pixels.
  auto origin = map_destination_to_source(*plan, 0, 0);
  if (!origin) return std::unexpected(lift(std::move(origin.error())));
  return convert_region_in_bands<4>(frame, origin->first, origin->second, plan->output_width, plan->output_height, out);
}

std::expected<void, HeifDecodeError> write_completed_rgba16(const DecodedYuvFrame& frame,
                                                            std::span<const isobmff::ItemTransform> transforms,
                                                            std::span<std::uint8_t> out, const AlphaPlane* alpha) {
  if (auto ok = check_storage_depth<8>(frame); !ok) return ok;
  auto plan = output_plan(frame.width, frame.height, transforms, 8, out.size());
  if (!plan) return std::unexpected(plan.error());
  if (alpha != nullptr)
    if (auto ok = check_alpha_plane(*alpha, frame.width, frame.height); !ok) return std::unexpected(lift(std::move(ok.error())));
  // Unlike the RGBA8 writer, this one sends a lone crop through the strip writer too, so the whole
  // frame is converted and the pixels outside are dropped.
  if (!plan->steps.empty()) return write_transformed<8>(frame, *plan, alpha, out);
  if (auto ok = convert_region_in_bands<8>(frame, 0, 0, frame.width, frame.height, out); !ok) return ok;
  if (alpha == nullptr) return {};
  if (auto ok = compose_alpha_rgba16(out, frame.width, frame.height, *alpha); !ok)
    return std::unexpected(lift(std::move(ok.error())));
  return {};
}

// The region of a 4:2:0 or 4:2:2 frame a strip at a time: chroma upsampled bilinearly for the
// strip, converted, each pixel scattered to its transformed place. The colour override goes
// into the frame before any strip is upsampled: upsampling converts limited-range samples to
// full range with the frame's own matrix, so an override applied to a strip afterwards would
// use the wrong matrix and expand the range a second time.
template <std::size_t Bpp>
std::expected<void, HeifDecodeError> chunked_transformed(HeicRegionSource source,
                                                         std::span<const isobmff::ItemTransform> transforms,
                                                         const AlphaPlane* alpha, std::span<std::uint8_t> out) {
  if (auto ok = check_storage_depth<Bpp>(source.frame); !ok) return ok;
  // A copy of the rectangle. The plan, the alpha plane and the block coordinates all refer to this
  // region and not to the frame.
  const CropWindow r = source.region;
  auto plan = output_plan(r.width, r.height, transforms, Bpp, out.size());
  if (!plan) return std::unexpected(plan.error());
  // The plane has to be cut to the region already, as apply_planar_transforms does when it stops
  // at a crop.
  if (alpha != nullptr)
    if (auto ok = check_alpha_plane(*alpha, r.width, r.height); !ok) return std::unexpected(lift(std::move(ok.error())));
  // `source` is held by value, so its colour can be changed without touching a frame of the
  // caller. From here on the frame is only read, which lets the strips share it.
  apply_colour_override(source.frame, source.colour);
  const DecodedYuvFrame& f = source.frame;
  return write_strips<Bpp>(r.width, r.height, *plan, alpha, out,
                           [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t n,
                               std::span<std::uint8_t> part) -> std::expected<void, HeifDecodeError> {
                             // The block's position is relative to the region and is moved into
                             // frame coordinates here. The upsampler gets the whole frame with a
                             // rectangle, so chroma beyond the block's edge stays within reach for
                             // the interpolation.
                             auto block = upsample_chroma_bilinear(f, {r.left + x0, r.top + y0, w, n});
                             if (!block) return std::unexpected(lift(std::move(block.error())));
                             // The upsampled block is a small frame of its own, w x n, and is
                             // therefore converted from (0, 0).
                             return convert_region<Bpp>(*block, 0, 0, w, n, part);
                           });
}

// Call only with `window` set, as it is dereferenced without a test. `prepared` is held by value
// and lives until the writer returns, which keeps an alpha plane owned by it valid behind the
// pointer from get().
template <std::size_t Bpp>
std::expected<void, HeifDecodeError> write_prepared(PlanarTransformResult prepared, std::span<std::uint8_t> out) {
  HeicRegionSource source{std::move(prepared.frame), prepared.colour, *prepared.window};
  return chunked_transformed<Bpp>(std::move(source), prepared.remaining, prepared.alpha.get(), out);
}

template <bool Wide>
std::expected<void, HeifDecodeError> decode_storage(std::span<const std::uint8_t> input, ImageFamily hint,
                                                    const image::DecodeGuardrails& guardrails,
                                                    std::optional<isobmff::HeicPrimaryImage> resolved,
                                                    OutputBuffer& out) {
  auto family = detect_image_family(input, hint, std::nullopt);
  if (!family) return std::unexpected(std::move(family.error()));
  if (*family == ImageFamily::Avif) return decode_avif_storage(input, guardrails, Wide, out.get());
  // An empty optional means that the image is not of this kind and decoding goes on below. A
  // filled one is final, whether it holds success or an error.
  if (auto uncompressed = decode_uncompressed_storage(input, guardrails, Wide, out)) return std::move(*uncompressed);
  // Kept in this local until the end, since the writers take the list only as a span.
  auto transforms = isobmff::parse_primary_transforms(input);
  if (!transforms) return std::unexpected(lift(HeicDecodeError{ParsePrimaryTransforms{std::move(transforms.error())}}));
  // A caller that has already parsed the file can pass the primary image in; otherwise it is
  // parsed here.
  if (!resolved) {
    auto parsed = isobmff::parse_grid_item(input, nullptr);
    if (!parsed) return std::unexpected(lift(HeicDecodeError{ExtractPrimaryPayload{std::move(parsed.error())}}));
    resolved = std::move(*parsed);
  }
  if (const auto* grid = std::get_if<isobmff::ResolvedGrid>(&*resolved)) {
    // The canvas size is known from the descriptor, so a picture that is too large is refused
    // before alpha or tiles are decoded.
    if (auto ok = check_pixel_limit(grid->descriptor.output_width, grid->descriptor.output_height, guardrails); !ok)
      return std::unexpected(ok.error());
    // Two levels: an error ends the decoding, while success with an empty optional is a grid
    // without alpha. It is decoded before the colour, so a failure here leaves the output
    // unwritten.
    auto alpha = heic_grid_alpha(input, *grid, guardrails);
    if (!alpha) return std::unexpected(std::move(alpha.error()));
    std::expected<void, HeifDecodeError> done;
    if constexpr (Wide) {
      done = grid_rgba16_adapter(*grid, transforms->transforms, out.get());
    } else {
      done = grid_rgba8_adapter(*grid, transforms->transforms, out.get());
    }
    // Covers two cases with one return: the adapter's error, or success when there is no alpha to
    // add.
    if (!done || !*alpha) return done;
    return compose_alpha_transformed(**alpha, transforms->transforms, Wide, out.get());
  }
  auto decoded = decode_heic_primary_with_alpha(input, std::get<isobmff::SingleCodedImage>(*resolved), guardrails);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Points into `decoded`, which outlives the writer call. Moving the frame out below leaves the
  // alpha member in place.
  const AlphaPlane* alpha = decoded->alpha ? &*decoded->alpha : nullptr;
  resolved.reset();  // the coded payload, decoded now: freed before the output is sized
  if constexpr (Wide) {
    return write_heic_rgba16_direct(std::move(decoded->frame), transforms->transforms, out.get(), alpha);
  } else {
    return write_heic_rgba8_direct(std::move(decoded->frame), transforms->transforms, out.get(), alpha);
  }
}

std::expected<void, HeifDecodeError> decode_storage_rgba16(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                           const image::DecodeGuardrails& guardrails,
                                                           std::optional<isobmff::HeicPrimaryImage> resolved,
                                                           OutputBuffer& out) {
  // RGBA16 needs two bytes per sample. Checked here, once for both public overloads and before any
  // decoding work.
  if (out.size() % 2 != 0) return std::unexpected(unsupported("RGBA16 image adapter output has an odd byte length"));
  return decode_storage<true>(input, family_hint, guardrails, std::move(resolved), out);
}

}  // namespace

// Checks come before the costly step: the stream is examined against the guardrails first and only
// then decoded. The nclx colour is put into the frame last, so callers receive a frame that
// already carries it.
std::expected<DecodedYuvFrame, HeifDecodeError> decode_heic_primary(std::span<const std::uint8_t> input,
                                                                    const isobmff::SingleCodedImage& item,
                                                                    const image::DecodeGuardrails& guardrails) {
  auto props = parse_primary_heic_properties(input, item.item_id);
  if (!props) return std::unexpected(lift(std::move(props.error())));
  if (auto ok = hevc_stream_preflight(props->hvcc, item.payload, std::nullopt, guardrails); !ok)
    return std::unexpected(std::move(ok.error()));
  auto frame = decode_heic_primary_frame(props->hvcc, item.payload);
  if (!frame) return std::unexpected(lift(std::move(frame.error())));
  // This time with the size the decoder really produced, in addition to the check made before
  // decoding.
  if (auto ok = check_pixel_limit(frame->width, frame->height, guardrails); !ok) return std::unexpected(ok.error());
  apply_colour_override(*frame, nclx_override(props->nclx));
  return std::move(*frame);
}

std::uint32_t transformed_strip_rows(std::uint32_t width) {
  // Rounds down and then raises to at least 1, so that the strip writer always advances: 4000
  // pixels per row give 65 rows. A width of 0 is divided as 1.
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(kStripPixels / std::max<std::uint32_t>(width, 1)), 1);
}

// `transforms` start from source.region, and `alpha`, if given, must have the size of that region.
// The output must have exactly the length of the transformed region, four bytes per pixel.
std::expected<void, HeifDecodeError> heic_chunked_transformed_rgba8(HeicRegionSource source,
                                                                    std::span<const isobmff::ItemTransform> transforms,
                                                                    const AlphaPlane* alpha,
                                                                    std::span<std::uint8_t> out) {
  return chunked_transformed<4>(std::move(source), transforms, alpha, out);
}

// Eight bytes per pixel, for frames deeper than 8 bits; otherwise the same contract as the RGBA8
// form.
std::expected<void, HeifDecodeError> heic_chunked_transformed_rgba16(HeicRegionSource source,
                                                                     std::span<const isobmff::ItemTransform> transforms,
                                                                     const AlphaPlane* alpha,
                                                                     std::span<std::uint8_t> out) {
  return chunked_transformed<8>(std::move(source), transforms, alpha, out);
}

std::expected<void, HeifDecodeError> write_heic_rgba8_direct(DecodedYuvFrame frame,
                                                             std::span<const isobmff::ItemTransform> transforms,
                                                             std::span<std::uint8_t> out, const AlphaPlane* alpha,
                                                             const std::optional<ColourOverride>& colour) {
  // The result refers to `transforms` and possibly to `alpha` without copying them; both belong to
  // the caller and last for the whole call.
  auto prepared = apply_planar_transforms(std::move(frame), colour, transforms, alpha);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // A window means that the walk stopped at a transform that breaks the chroma grid, and the
  // colour override is still to be applied. Without one it is already in the frame, so the
  // completed writer gets no colour.
  if (prepared->window) return write_prepared<4>(std::move(*prepared), out);
  return write_completed_rgba8(prepared->frame, prepared->remaining, out, prepared->alpha.get());
}

std::expected<void, HeifDecodeError> write_heic_rgba16_direct(DecodedYuvFrame frame,
                                                              std::span<const isobmff::ItemTransform> transforms,
                                                              std::span<std::uint8_t> out, const AlphaPlane* alpha,
                                                              const std::optional<ColourOverride>& colour) {
  // Same split as for RGBA8. The depth is not looked at until the chosen writer runs, so a frame
  // of the wrong depth goes through the preparation before it is refused.
  auto prepared = apply_planar_transforms(std::move(frame), colour, transforms, alpha);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (prepared->window) return write_prepared<8>(std::move(*prepared), out);
  return write_completed_rgba16(prepared->frame, prepared->remaining, out, prepared->alpha.get());
}

// For a buffer that already exists. Its length has to match the transformed picture exactly; a
// larger buffer is refused too.
std::expected<void, HeifDecodeError> decode_storage_rgba8(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                          const image::DecodeGuardrails& guardrails,
                                                          std::optional<isobmff::HeicPrimaryImage> resolved,
                                                          std::span<std::uint8_t> out) {
  OutputBuffer given(out);
  return decode_storage<false>(input, family_hint, guardrails, std::move(resolved), given);
}

// For a vector that gets its `bytes` only when the decoder asks for the output. For a single coded
// image this happens after the coded payload is freed, so the two are not held together.
std::expected<void, HeifDecodeError> decode_storage_rgba8(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                          const image::DecodeGuardrails& guardrails,
                                                          std::optional<isobmff::HeicPrimaryImage> resolved,
                                                          std::vector<std::uint8_t>& out, std::uint64_t bytes) {
  OutputBuffer late(out, bytes);
  return decode_storage<false>(input, family_hint, guardrails, std::move(resolved), late);
}

std::expected<void, HeifDecodeError> decode_storage_rgba16(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                           const image::DecodeGuardrails& guardrails,
                                                           std::optional<isobmff::HeicPrimaryImage> resolved,
                                                           std::span<std::uint8_t> out) {
  OutputBuffer given(out);
  // Not a recursion: the OutputBuffer argument selects the overload in the unnamed namespace,
  // which checks for an odd length first.
  return decode_storage_rgba16(input, family_hint, guardrails, std::move(resolved), given);
}

std::expected<void, HeifDecodeError> decode_storage_rgba16(std::span<const std::uint8_t> input, ImageFamily family_hint,
                                                           const image::DecodeGuardrails& guardrails,
                                                           std::optional<isobmff::HeicPrimaryImage> resolved,
                                                           std::vector<std::uint8_t>& out, std::uint64_t bytes) {
  // `bytes` is what the odd-length check sees, as the buffer reports its size before the vector is
  // filled.
  OutputBuffer late(out, bytes);
  return decode_storage_rgba16(input, family_hint, guardrails, std::move(resolved), late);
}

}  // namespace avno::heic
