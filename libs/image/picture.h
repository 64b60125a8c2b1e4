// The decoded picture of the codec layer: one of ten interleaved layouts with tight rows, its
// conversion to 8-bit RGB, and the flips and quarter turns of the EXIF orientations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avno::image {

enum class Layout { l8, la8, rgb8, rgba8, l16, la16, rgb16, rgba16, rgb32f, rgba32f };

std::size_t channels(Layout layout);
std::size_t bytes_per_sample(Layout layout);
inline std::size_t bytes_per_pixel(Layout layout) { return channels(layout) * bytes_per_sample(layout); }

// `data` holds width × height × bytes_per_pixel bytes (16-bit and float samples in host order).
struct Picture {
  Layout layout = Layout::rgb8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;
};

// width × height × bytes per pixel, saturating.
std::uint64_t byte_size(Layout layout, std::uint32_t width, std::uint32_t height);

// The result of the decode pipeline: R, G, B bytes, rows top to bottom.
struct Rgb8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Grey is copied into R, G and B; alpha is dropped (not composited); 16-bit samples become
// (v × 255 + 32767) / 65535; floats are clamped to 0..1 and scaled to 0..255, rounded.
Picture to_rgb8(Picture picture);

// Applies an EXIF orientation value: 1 or out of 1..8 changes nothing; 5..8 swap the sides.
Picture apply_orientation(Picture picture, int exif_value);

Picture flip_horizontal(const Picture& p);
Picture flip_vertical(const Picture& p);
Picture rotate90(const Picture& p);   // clockwise
Picture rotate180(const Picture& p);
Picture rotate270(const Picture& p);  // clockwise

}  // namespace avno::image
