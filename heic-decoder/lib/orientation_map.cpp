/*
 * Folds a list of rotations and mirrors into two linear rows, one giving the output column and one
 * the output row of a source pixel. Each transform rewrites the rows built so far, together with
 * the current width and height, so list order matters. The rows and the final size are copied into
 * the map at the end.
 */
#include "heic-decoder/lib/orientation_map.h"

#include <utility>

namespace avno::heic {

std::expected<std::optional<OrientationMap>, TransformGuardError> build_orientation_map(
    std::uint32_t width, std::uint32_t height, std::span<const isobmff::ItemTransform> transforms) {
  struct Row {
    std::int64_t from_x, from_y, offset;
  };
  std::int64_t w = width, h = height;
  Row column{1, 0, 0}, row{0, 1, 0};
  bool changed = false;
  // Mirrors the current column, c to w - 1 - c; w is the width at this point of the list, not the
  // source width.
  auto flip_column = [&] { column = {-column.from_x, -column.from_y, (w - 1) - column.offset}; };
  auto flip_row = [&] { row = {-row.from_x, -row.from_y, (h - 1) - row.offset}; };
  auto exchange = [&] {
    std::swap(column, row);
    std::swap(w, h);
  };
  for (const isobmff::ItemTransform& t : transforms) {
    switch (t.kind) {
      // Returns at once, so a bad angle later in the list is not reported, while one before it is.
      case isobmff::TransformKind::CleanAperture: return std::optional<OrientationMap>{};
      case isobmff::TransformKind::Rotation:
        switch (t.rotation_ccw_degrees % 360) {
          case 0: break;
          // A counter-clockwise quarter turn sends (x, y) to (y, w - 1 - x): the column is flipped
          // first, while w still is its width, and then the axes trade places.
          case 90: flip_column(), exchange(), changed = true; break;
          case 180: flip_column(), flip_row(), changed = true; break;
          case 270: flip_row(), exchange(), changed = true; break;
          default: return std::unexpected(TransformGuardError{UnsupportedRotation{t.rotation_ccw_degrees}});
        }
        break;
      case isobmff::TransformKind::Mirror:
        // The same axis sense as the transform plan: 0 swaps left and right.
        if (t.vertical_axis == 0) flip_column();
        else flip_row();
        changed = true;
        break;
    }
  }
  // Transforms that cancel out still yield a map; only an empty list or whole turns give none.
  if (!changed) return std::optional<OrientationMap>{};
  OrientationMap m;
  m.source_width = width, m.source_height = height;
  m.output_width = static_cast<std::uint64_t>(w), m.output_height = static_cast<std::uint64_t>(h);
  m.x_from_source_x = column.from_x, m.x_from_source_y = column.from_y, m.x_offset = column.offset;
  m.y_from_source_x = row.from_x, m.y_from_source_y = row.from_y, m.y_offset = row.offset;
  m.source_width_u32 = width, m.source_height_u32 = height;
  m.output_width_u32 = static_cast<std::uint32_t>(w), m.output_height_u32 = static_cast<std::uint32_t>(h);
  return m;
}

}  // namespace avno::heic
