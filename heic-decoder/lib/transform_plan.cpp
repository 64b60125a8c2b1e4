/*
 * Turns a list of crop, rotation and mirror records into a chain of steps with known sizes, then
 * moves single pixel coordinates along that chain. build_transform_plan takes the records in the
 * order given and carries the running width and height from step to step, measuring a clean
 * aperture against the size reached so far. map_source_to_destination runs the steps forwards and
 * map_destination_to_source undoes them backwards, both relying on the input size stored in each
 * step. The plan is the only state, and failures come back as error values.
 */
#include "heic-decoder/lib/transform_plan.h"

namespace avno::heic {
namespace {

using i128 = __int128;

TransformGuardError guard(auto v) { return TransformGuardError{std::move(v)}; }

bool fits_u32(i128 v) { return v >= 0 && v <= i128{UINT32_MAX}; }

}  // namespace

std::expected<CleanApertureBounds, TransformGuardError> clean_aperture_bounds(std::uint32_t W, std::uint32_t H,
                                                                              const isobmff::CleanAperture& c) {
  if (W == 0 || H == 0) return std::unexpected(guard(EmptyImageGeometry{W, H}));
  const i128 wN = c.clean_aperture_width_num, wD = c.clean_aperture_width_den;
  const i128 hN = c.clean_aperture_height_num, hD = c.clean_aperture_height_den;
  const i128 xN = c.horizontal_offset_num, xD = c.horizontal_offset_den;
  const i128 yN = c.vertical_offset_num, yD = c.vertical_offset_den;
  CleanApertureBounds b;
  const i128 lden = 4 * xD * wD, tden = 4 * yD * hD;
  // A zero denominator would make the divisions below undefined. No bounds exist yet, so the error
  // carries the empty range 0 to -1 on both axes.
  if (lden == 0 || tden == 0 || wD == 0 || hD == 0) {
    return std::unexpected(guard(InvalidCleanApertureBounds{W, H, 0, -1, 0, -1}));
  }
  // This is offset + (W - aperture width) / 2 over one common denominator, so nothing is lost
  // before the single division. With W = 5, a width of 2/1 and offset 0 it gives 6 / 4, which
  // truncates to 1.
  b.left = (2 * wD * (2 * xN + (i128{W} - 1) * xD) + 2 * xD * (wD - wN)) / lden;
  // Uses the left edge before clamping, so an aperture hanging over the border loses columns
  // instead of sliding inwards. With W = 4, width 4/1 and offset -2, left is -2 and right is 1;
  // the clamp then leaves columns 0 and 1.
  b.right = (b.left * wD + wN - wD + wD / 2) / wD;
  // The extra 2 * hD * yD adds one half before the division. With H = 5, a height of 2/1 and
  // offset 0 this is 8 / 4 = 2, where the left edge's formula would give 1.
  b.top = (2 * hD * (2 * yN + (i128{H} - 1) * yD) + 2 * yD * (hD - hN) + 2 * hD * yD) / tden;
  b.bottom = (b.top * hD + hN - hD + hD / 2) / hD;
  if (b.left < 0) b.left = 0;
  if (b.right > i128{W} - 1) b.right = i128{W} - 1;
  if (b.top < 0) b.top = 0;
  if (b.bottom > i128{H} - 1) b.bottom = i128{H} - 1;
  // An aperture wholly outside the image has crossed edges after clamping; refusing it here keeps
  // the sizes below at 1 or more.
  if (b.right < b.left || b.bottom < b.top)
    return std::unexpected(guard(InvalidCleanApertureBounds{W, H, b.left, b.right, b.top, b.bottom}));
  const i128 cw = b.right - b.left + 1, ch = b.bottom - b.top + 1;
  if (!fits_u32(cw)) return std::unexpected(guard(CleanApertureCropDimensionOutOfRange{"width", cw}));
  if (!fits_u32(ch)) return std::unexpected(guard(CleanApertureCropDimensionOutOfRange{"height", ch}));
  b.crop_width = static_cast<std::uint32_t>(cw);
  b.crop_height = static_cast<std::uint32_t>(ch);
  return b;
}

std::expected<TransformPlan, TransformGuardError> build_transform_plan(std::uint32_t width, std::uint32_t height,
                                                                       std::span<const isobmff::ItemTransform> transforms) {
  if (width == 0 || height == 0) return std::unexpected(guard(EmptyImageGeometry{width, height}));
  TransformPlan plan;
  plan.steps.reserve(transforms.size());
  plan.source_width = width;
  plan.source_height = height;
  std::uint32_t w = width, h = height;
  for (const isobmff::ItemTransform& t : transforms) {
    TransformStep s;
    // Stamped before this record changes the size, because the mappings need the extent a step
    // receives, not the one it produces.
    s.in_width = w;
    s.in_height = h;
    switch (t.kind) {
      case isobmff::TransformKind::Rotation: {
        const std::uint16_t r = t.rotation_ccw_degrees % 360;
        // A multiple of 360 adds no step, so a list holding nothing else yields an empty plan.
        if (r == 0) continue;
        if (r != 90 && r != 180 && r != 270) return std::unexpected(guard(UnsupportedRotation{t.rotation_ccw_degrees}));
        s.kind = TransformStep::Kind::Rotate;
        s.degrees = r;
        if (r != 180) std::swap(w, h);
        break;
      }
      case isobmff::TransformKind::Mirror:
        s.kind = TransformStep::Kind::Mirror;
        // An axis value of 0 (a stored imir bit of 1) swaps left and right, as other readers do.
        s.left_right = t.vertical_axis == 0;
        break;
      case isobmff::TransformKind::CleanAperture: {
        auto b = clean_aperture_bounds(w, h, t.clean_aperture);
        if (!b) return std::unexpected(b.error());
        const std::pair<const char*, i128> bounds[] = {{"left", b->left}, {"top", b->top}, {"right", b->right}, {"bottom", b->bottom}};
        for (const auto& [name, value] : bounds)
          if (!fits_u32(value)) return std::unexpected(guard(CleanApertureBoundOutOfRange{name, value}));
        s.kind = TransformStep::Kind::Crop;
        s.left = static_cast<std::uint32_t>(b->left);
        s.top = static_cast<std::uint32_t>(b->top);
        s.right = static_cast<std::uint32_t>(b->right);
        s.bottom = static_cast<std::uint32_t>(b->bottom);
        w = b->crop_width;
        h = b->crop_height;
        break;
      }
    }
    plan.steps.push_back(s);
  }
  plan.output_width = w;
  plan.output_height = h;
  return plan;
}

std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, TransformGuardError> map_source_to_destination(
    const TransformPlan& plan, std::uint64_t x, std::uint64_t y) {
  // A plan without steps is the identity and answers before the extent check, so the caller has to
  // keep the coordinates in range.
  if (plan.steps.empty()) return std::pair{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  if (x >= plan.source_width || y >= plan.source_height)
    return std::unexpected(guard(PixelIndexOverflow{"direct transform source", x, y, plan.source_width, plan.source_height}));
  for (const TransformStep& s : plan.steps) {
    const std::uint64_t W = s.in_width, H = s.in_height;
    switch (s.kind) {
      case TransformStep::Kind::Crop:
        if (x < s.left || x > s.right || y < s.top || y > s.bottom) return std::nullopt;
        x -= s.left, y -= s.top;
        break;
      case TransformStep::Kind::Rotate:
        // The pair is built from the old x and y before either is assigned. In a 4x3 input turned
        // by 90 degrees, the top right pixel (3, 0) goes to (0, 0); turned by 270, the bottom left
        // pixel (0, 2) goes there.
        if (s.degrees == 90) std::tie(x, y) = std::pair{y, W - 1 - x};
        else if (s.degrees == 180) std::tie(x, y) = std::pair{W - 1 - x, H - 1 - y};
        else std::tie(x, y) = std::pair{H - 1 - y, x};
        break;
      case TransformStep::Kind::Mirror:
        if (s.left_right) x = W - 1 - x;
        else y = H - 1 - y;
        break;
    }
  }
  return std::pair{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, TransformGuardError> map_destination_to_source(
    const TransformPlan& plan, std::uint64_t x, std::uint64_t y) {
  if (plan.steps.empty()) return std::pair{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  if (x >= plan.output_width || y >= plan.output_height)
    return std::unexpected(guard(PixelIndexOverflow{"direct transform destination", x, y, plan.output_width, plan.output_height}));
  // Undoes the last step first. W and H are still the size before the step, so each inverse yields
  // a position in that step's input.
  for (auto it = plan.steps.rbegin(); it != plan.steps.rend(); ++it) {
    const TransformStep& s = *it;
    const std::uint64_t W = s.in_width, H = s.in_height;
    switch (s.kind) {
      case TransformStep::Kind::Crop: x += s.left, y += s.top; break;
      case TransformStep::Kind::Rotate:
        if (s.degrees == 90) std::tie(x, y) = std::pair{W - 1 - y, x};
        else if (s.degrees == 180) std::tie(x, y) = std::pair{W - 1 - x, H - 1 - y};
        else std::tie(x, y) = std::pair{y, H - 1 - x};
        break;
      case TransformStep::Kind::Mirror:
        if (s.left_right) x = W - 1 - x;
        else y = H - 1 - y;
        break;
    }
  }
  return std::pair{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, TransformGuardError> transformed_size(
    std::uint32_t width, std::uint32_t height, std::span<const isobmff::ItemTransform> transforms) {
  auto plan = build_transform_plan(width, height, transforms);
  if (!plan) return std::unexpected(plan.error());
  return std::pair{plan->output_width, plan->output_height};
}

}  // namespace avno::heic
