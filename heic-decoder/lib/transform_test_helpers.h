#pragma once
// Transform records for the unit tests, built the way the container parser hands them over.

#include "heic-decoder/isobmff/item_transforms.h"

namespace avno::heic::testing {

inline isobmff::CleanAperture clap(std::uint32_t wn, std::uint32_t wd, std::uint32_t hn, std::uint32_t hd,
                                   std::int32_t xn = 0, std::uint32_t xd = 1, std::int32_t yn = 0, std::uint32_t yd = 1) {
  return {wn, wd, hn, hd, xn, xd, yn, yd};
}
inline isobmff::ItemTransform rotation(std::uint16_t degrees) {
  isobmff::ItemTransform t;
  t.kind = isobmff::TransformKind::Rotation;
  t.rotation_ccw_degrees = degrees;
  return t;
}
// Axis 0 flips x (left and right swap), any other value flips y.
inline isobmff::ItemTransform mirror(std::uint8_t vertical_axis) {
  isobmff::ItemTransform t;
  t.kind = isobmff::TransformKind::Mirror;
  t.vertical_axis = vertical_axis;
  return t;
}
inline isobmff::ItemTransform aperture(const isobmff::CleanAperture& c) {
  isobmff::ItemTransform t;
  t.kind = isobmff::TransformKind::CleanAperture;
  t.clean_aperture = c;
  return t;
}

}  // namespace avno::heic::testing
