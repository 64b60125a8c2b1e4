/*
 * Applies an item's leading transforms directly to the Y, U, V and alpha planes, for as long as
 * subsampled chroma stays on its grid. planar_transform_prefix_len dry-runs the list on the sizes
 * alone, and apply_planar_transforms then carries out that prefix, moving alpha and frame through
 * the same steps so that their sizes keep matching. What it could not do is handed back as
 * remaining transforms and a crop window. The colour override is either written to the frame or
 * returned beside it, not both.
 */
#include "heic-decoder/lib/planar_transforms.h"

#include <fmt/format.h>

#include <new>
#include <utility>

#include "heic-decoder/lib/hevc_item_decode.h"
#include "heic-decoder/lib/transform_plan.h"

namespace avno::heic {
namespace {

HeicDecodeError invalid(std::string detail) { return HeicDecodeError{InvalidDecodedFrame{std::move(detail)}}; }

bool is_reorientation(const isobmff::ItemTransform& t) { return t.kind != isobmff::TransformKind::CleanAperture; }

}  // namespace

// Code 2 means unspecified, so three of them with full range add nothing and give no override. The
// same codes with limited range do give one. The transfer code takes part in this test but is not
// carried on.
std::optional<ColourOverride> nclx_override(const std::optional<isobmff::NclxColour>& nclx) {
  if (!nclx) return std::nullopt;
  if (nclx->colour_primaries == 2 && nclx->transfer_characteristics == 2 && nclx->matrix_coefficients == 2 &&
      nclx->full_range_flag)
    return std::nullopt;
  return ColourOverride{nclx->matrix_coefficients, nclx->colour_primaries, !nclx->full_range_flag};
}

void apply_colour_override(DecodedYuvFrame& frame, const std::optional<ColourOverride>& colour) {
  if (!colour) return;
  frame.matrix_coefficients = colour->matrix_coefficients;
  frame.colour_primaries = colour->colour_primaries;
  frame.limited_range = colour->limited_range;
}

std::expected<CropWindow, HeifDecodeError> clean_aperture_rect(std::uint32_t width, std::uint32_t height,
                                                               const isobmff::CleanAperture& clap) {
  auto b = clean_aperture_bounds(width, height, clap);
  if (!b) return std::unexpected(lift(std::move(b.error())));
  // The bounds are wider than 32 bits and signed, so the range is tested before the casts, which
  // would otherwise turn -1 into a huge column.
  if (b->left < 0 || b->left > UINT32_MAX)
    return std::unexpected(lift(invalid("clean-aperture left bound is out of range: " + int128_to_string(b->left))));
  if (b->top < 0 || b->top > UINT32_MAX)
    return std::unexpected(lift(invalid("clean-aperture top bound is out of range: " + int128_to_string(b->top))));
  return CropWindow{static_cast<std::uint32_t>(b->left), static_cast<std::uint32_t>(b->top), b->crop_width,
                    b->crop_height};
}

std::expected<SamplePlane, HeicDecodeError> reorient_plane(std::span<const std::uint16_t> samples, std::uint32_t W,
                                                           std::uint32_t H, const isobmff::ItemTransform& t,
                                                           const char* name) {
  // The reads below index without bounds checks and rely on exactly W * H samples.
  if (samples.size() != std::uint64_t{W} * H)
    return std::unexpected(invalid(fmt::format("{} plane has {} samples, expected {}x{}", name, samples.size(), W, H)));
  if (!is_reorientation(t)) return std::unexpected(invalid(fmt::format("{} plane cannot be reoriented by a clean aperture", name)));
  // A mirror counts as turn 0 and so keeps width and height in place.
  const unsigned turn = t.kind == isobmff::TransformKind::Rotation ? t.rotation_ccw_degrees % 360 : 0;
  SamplePlane out;
  out.width = turn == 90 || turn == 270 ? H : W;
  out.height = turn == 90 || turn == 270 ? W : H;
  try {
    // Reserves the full output, so the push_back calls below do not allocate outside the try.
    out.samples.reserve(samples.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(HeicDecodeError{AllocationFailed{"plane reorientation"}});
  }
  // Each output row reads the source along a line: a start and a step between samples.
  const std::int64_t w = W, h = H;
  for (std::int64_t y = 0; y < out.height; ++y) {
    // Signed because the step can be negative: after the last sample of a half turn the position
    // is -1, which is never read.
    std::int64_t at = 0, step = 1;
    if (t.kind == isobmff::TransformKind::Mirror) {
      if (t.vertical_axis == 0) at = y * w + w - 1, step = -1;
      else at = (h - 1 - y) * w;
    } else if (turn == 90) {
      // In a 3x2 plane a b c / d e f, output row 0 starts at 2 and steps by 3, reading c f; then
      // come b e and a d.
      at = w - 1 - y, step = w;  // (W - 1 - y, x)
    } else if (turn == 180) {
      at = (h - 1 - y) * w + w - 1, step = -1;
    } else if (turn == 270) {
      // The same plane starts at 3 and steps by -3, reading d a, then e b and f c.
      at = (h - 1) * w + y, step = -w;  // (y, H - 1 - x)
    } else {
      at = y * w;
    }
    for (std::int64_t x = 0; x < out.width; ++x, at += step) out.samples.push_back(samples[static_cast<std::size_t>(at)]);
  }
  return out;
}

// Works on its own copy of the frame, which is changed only after every plane has been turned. A
// whole turn returns it untouched, and a clean aperture is passed to the cropping function.
std::expected<DecodedYuvFrame, HeicDecodeError> reorient_frame(DecodedYuvFrame frame, const isobmff::ItemTransform& t) {
  if (t.kind == isobmff::TransformKind::CleanAperture) return crop_frame_clean_aperture(std::move(frame), t.clean_aperture);
  if (t.kind == isobmff::TransformKind::Rotation && t.rotation_ccw_degrees % 360 == 0) return frame;
  if (auto ok = check_plane_dimensions(frame.y_plane, frame.width, frame.height, "Y"); !ok) return std::unexpected(ok.error());
  auto y = reorient_plane(frame.y_plane.samples, frame.width, frame.height, t, "Y");
  if (!y) return std::unexpected(std::move(y.error()));
  if (frame.layout == ChromaLayout::Yuv400) {
    frame.width = y->width;
    frame.height = y->height;
    frame.y_plane = std::move(*y);
    return frame;
  }
  auto chroma = chroma_plane(frame);
  if (!chroma) return std::unexpected(std::move(chroma.error()));
  for (auto [plane, name] : {std::pair{chroma->u, "U"}, std::pair{chroma->v, "V"}})
    if (auto ok = check_plane_dimensions(*plane, chroma->width, chroma->height, name); !ok) return std::unexpected(ok.error());
  auto u = reorient_plane(chroma->u->samples, chroma->width, chroma->height, t, "U");
  if (!u) return std::unexpected(std::move(u.error()));
  auto v = reorient_plane(chroma->v->samples, chroma->width, chroma->height, t, "V");
  if (!v) return std::unexpected(std::move(v.error()));
  // Only now may the frame change: the chroma sizes and planes used above were taken from its old
  // state.
  frame.width = y->width;
  frame.height = y->height;
  frame.y_plane = std::move(*y);
  frame.u_plane = std::move(*u);
  frame.v_plane = std::move(*v);
  // The chroma geometry is derived again from the turned size. A 4:2:2 quarter turn shows why: 4x2
  // has 2x2 chroma, but a 2x4 picture needs 1x4. Checking U is enough, as V had the same size and
  // took the same turn.
  auto turned = chroma_plane(frame);
  if (!turned) return std::unexpected(std::move(turned.error()));
  if (auto ok = check_plane_dimensions(*turned->u, turned->width, turned->height, "U"); !ok) return std::unexpected(ok.error());
  return frame;
}

// Chroma stays aligned only if pairs of luma samples remain pairs. Reversing 5 columns turns the
// pairs 0-1, 2-3 into 4-3, 2-1, which no chroma sample covers. Layouts without subsampled chroma
// cannot break.
bool transform_breaks_chroma_alignment(ChromaLayout layout, std::uint32_t w, std::uint32_t h,
                                       const isobmff::ItemTransform& t) {
  if (layout != ChromaLayout::Yuv420 && layout != ChromaLayout::Yuv422) return false;
  const bool is420 = layout == ChromaLayout::Yuv420;
  switch (t.kind) {
    case isobmff::TransformKind::CleanAperture: {
      auto b = clean_aperture_bounds(w, h, t.clean_aperture);
      // Bounds that cannot be computed count as a break, so apply_planar_transforms stops at this
      // crop and reports the error there.
      if (!b) return true;
      return (b->left & 1) != 0 || (is420 && (b->top & 1) != 0);
    }
    case isobmff::TransformKind::Rotation:
      switch (t.rotation_ccw_degrees % 360) {
        // A turn by 90 reverses only the columns and one by 270 only the rows, so one side has to
        // be even. In 4:2:2 any quarter turn breaks, because the halved axis would become the
        // vertical one.
        case 90: return is420 ? (w & 1) != 0 : true;
        case 180: return is420 ? ((w | h) & 1) != 0 : (w & 1) != 0;
        case 270: return is420 ? (h & 1) != 0 : true;
        default: return false;
      }
    case isobmff::TransformKind::Mirror:
      if (t.vertical_axis == 0) return is420 ? ((w | h) & 1) != 0 : (w & 1) != 0;
      // 4:2:2 has a chroma row for each luma row, so reversing rows never splits a pair.
      return is420 ? ((w | h) & 1) != 0 : false;
  }
  return false;
}

// The count includes the breaking transform itself, and 0 means that nothing breaks, not that the
// first one does. For 4:2:0 at 6x5 with two turns by 90, the first passes on width 6, the size
// becomes 5x6, the second breaks on width 5, and the result is 2.
std::size_t planar_transform_prefix_len(ChromaLayout layout, std::uint32_t width, std::uint32_t height,
                                        std::span<const isobmff::ItemTransform> transforms) {
  if (layout != ChromaLayout::Yuv420 && layout != ChromaLayout::Yuv422) return 0;
  for (std::size_t i = 0; i < transforms.size(); ++i) {
    const isobmff::ItemTransform& t = transforms[i];
    if (transform_breaks_chroma_alignment(layout, width, height, t)) return i + 1;
    // Later transforms see the size this one leaves; the remainder 90 covers both quarter turns.
    if (t.kind == isobmff::TransformKind::Rotation && t.rotation_ccw_degrees % 180 == 90) std::swap(width, height);
    if (t.kind == isobmff::TransformKind::CleanAperture) {
      // The aperture passed the alignment test, so its bounds exist.
      auto b = clean_aperture_bounds(width, height, t.clean_aperture);
      width = b->crop_width;
      height = b->crop_height;
    }
  }
  return 0;
}

// An absent alpha passes through as it is. Otherwise the plane must match the given size, and the
// result owns its cut samples and no longer refers to the borrowed plane.
std::expected<PlanarAlpha, HeifDecodeError> crop_alpha_clean_aperture(PlanarAlpha alpha, std::uint32_t width,
                                                                      std::uint32_t height,
                                                                      const isobmff::CleanAperture& clap) {
  const AlphaPlane* a = alpha.get();
  if (a == nullptr) return alpha;
  if (auto ok = check_alpha_plane(*a, width, height); !ok) return std::unexpected(lift(std::move(ok.error())));
  auto rect = clean_aperture_rect(width, height, clap);
  if (!rect) return std::unexpected(std::move(rect.error()));
  auto cut = copy_plane_region(a->samples, a->width, *rect, "auxiliary alpha");
  if (!cut) return std::unexpected(lift(std::move(cut.error())));
  const std::uint8_t depth = a->bit_depth;
  return PlanarAlpha{nullptr, AlphaPlane{std::move(cut->samples), cut->width, cut->height, depth}};
}

std::expected<PlanarTransformResult, HeifDecodeError> apply_planar_transforms(
    DecodedYuvFrame frame, const std::optional<ColourOverride>& colour,
    std::span<const isobmff::ItemTransform> transforms, const AlphaPlane* alpha) {
  // With a count of 0 the loop is skipped and the whole list is returned as remaining.
  const std::size_t k = planar_transform_prefix_len(frame.layout, frame.width, frame.height, transforms);
  PlanarAlpha state{alpha, std::nullopt};
  for (std::size_t i = 0; i < k; ++i) {
    const isobmff::ItemTransform& t = transforms[i];
    // Copies, because the frame is moved away below while the window still needs its size.
    const std::uint32_t W = frame.width, H = frame.height;
    if (transform_breaks_chroma_alignment(frame.layout, W, H, t)) {
      // The breaking turn is not done, so it stays first in the remaining list and the window
      // covers the whole frame. For the 6x5 example that leaves a 5x6 frame and one turn.
      if (is_reorientation(t))
        return PlanarTransformResult{std::move(frame), std::move(state), transforms.subspan(i), CropWindow{0, 0, W, H}, colour};
      // The crop is made by converting only the window; the chroma stays on its own grid.
      auto cropped = crop_alpha_clean_aperture(std::move(state), W, H, t.clean_aperture);
      if (!cropped) return std::unexpected(std::move(cropped.error()));
      auto window = clean_aperture_rect(W, H, t.clean_aperture);
      if (!window) return std::unexpected(std::move(window.error()));
      return PlanarTransformResult{std::move(frame), std::move(*cropped), transforms.subspan(i + 1), *window, colour};
    }
    if (is_reorientation(t)) {
      if (const AlphaPlane* a = state.get()) {
        if (auto ok = check_alpha_plane(*a, W, H); !ok) return std::unexpected(lift(std::move(ok.error())));
        auto turned = reorient_plane(a->samples, a->width, a->height, t, "auxiliary alpha");
        if (!turned) return std::unexpected(lift(std::move(turned.error())));
        // The new plane is built completely, bit depth included, before the assignment replaces
        // the one a may point to.
        state.owned = AlphaPlane{std::move(turned->samples), turned->width, turned->height, a->bit_depth};
      }
    } else {
      auto cropped = crop_alpha_clean_aperture(std::move(state), W, H, t.clean_aperture);
      if (!cropped) return std::unexpected(std::move(cropped.error()));
      state = std::move(*cropped);
    }
    auto next = reorient_frame(std::move(frame), t);
    if (!next) return std::unexpected(lift(std::move(next.error())));
    frame = std::move(*next);
  }
  // Reached without an early return, so the colour goes into the frame and the result carries no
  // override and no window.
  apply_colour_override(frame, colour);
  return PlanarTransformResult{std::move(frame), std::move(state), transforms.subspan(k), std::nullopt, std::nullopt};
}

}  // namespace avno::heic
