#include "libs/image/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace avno::image {

std::size_t channels(Layout layout) {
  switch (layout) {
    case Layout::l8: case Layout::l16: return 1;
    case Layout::la8: case Layout::la16: return 2;
    case Layout::rgb8: case Layout::rgb16: case Layout::rgb32f: return 3;
    case Layout::rgba8: case Layout::rgba16: case Layout::rgba32f: return 4;
  }
  return 3;
}

std::size_t bytes_per_sample(Layout layout) {
  switch (layout) {
    case Layout::l8: case Layout::la8: case Layout::rgb8: case Layout::rgba8: return 1;
    case Layout::l16: case Layout::la16: case Layout::rgb16: case Layout::rgba16: return 2;
    case Layout::rgb32f: case Layout::rgba32f: return 4;
  }
  return 1;
}

std::uint64_t byte_size(Layout layout, std::uint32_t width, std::uint32_t height) {
  unsigned __int128 n = static_cast<unsigned __int128>(width) * height * bytes_per_pixel(layout);
  return n > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(n);
}

namespace {

std::uint8_t sample8(const Picture& p, std::size_t index) {
  switch (bytes_per_sample(p.layout)) {
    case 1: return p.data[index];
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p.data.data() + index * 2, 2);
      return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
    }
    default: {
      float f;
      std::memcpy(&f, p.data.data() + index * 4, 4);
      if (!(f > 0.0f)) return 0;  // also NaN
      if (f >= 1.0f) return 255;
      return static_cast<std::uint8_t>(std::lround(f * 255.0f));
    }
  }
}

// Moves pixel bytes: `place(x, y)` gives the destination index of source pixel (x, y).
template <class Place>
Picture remap(const Picture& p, std::uint32_t out_w, std::uint32_t out_h, Place place) {
  const std::size_t bpp = bytes_per_pixel(p.layout);
  Picture out{p.layout, out_w, out_h, std::vector<std::uint8_t>(p.data.size())};
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::size_t src = (static_cast<std::size_t>(y) * p.width + x) * bpp;
      std::memcpy(out.data.data() + place(x, y) * bpp, p.data.data() + src, bpp);
    }
  }
  return out;
}

}  // namespace

Picture to_rgb8(Picture picture) {
  if (picture.layout == Layout::rgb8) return picture;
  const std::size_t c = channels(picture.layout);
  const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
  if (picture.layout == Layout::rgba8) {
    // In place, so a large picture is not held twice: pixel i moves from 4i down to 3i, never
    // over a byte still to be read.
    std::uint8_t* d = picture.data.data();
    for (std::size_t i = 0; i < count; ++i) {
      d[i * 3] = d[i * 4];
      d[i * 3 + 1] = d[i * 4 + 1];
      d[i * 3 + 2] = d[i * 4 + 2];
    }
    picture.data.resize(count * 3);
    picture.layout = Layout::rgb8;
    return picture;
  }
  Picture out{Layout::rgb8, picture.width, picture.height, std::vector<std::uint8_t>(count * 3)};
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < 3; ++k) out.data[i * 3 + k] = sample8(picture, i * c + (c >= 3 ? k : 0));
  }
  return out;
}

Picture flip_horizontal(const Picture& p) {
  return remap(p, p.width, p.height, [&](std::size_t x, std::size_t y) { return y * p.width + (p.width - 1 - x); });
}
Picture flip_vertical(const Picture& p) {
  return remap(p, p.width, p.height, [&](std::size_t x, std::size_t y) { return (p.height - 1 - y) * p.width + x; });
}
Picture rotate90(const Picture& p) {
  // Source (x, y) lands at column height-1-y, row x of a height-wide picture.
  return remap(p, p.height, p.width, [&](std::size_t x, std::size_t y) { return x * p.height + (p.height - 1 - y); });
}
Picture rotate180(const Picture& p) {
  return remap(p, p.width, p.height,
               [&](std::size_t x, std::size_t y) { return (p.height - 1 - y) * p.width + (p.width - 1 - x); });
}
Picture rotate270(const Picture& p) {
  return remap(p, p.height, p.width, [&](std::size_t x, std::size_t y) { return (p.width - 1 - x) * p.height + y; });
}

Picture apply_orientation(Picture picture, int exif_value) {
  switch (exif_value) {
    case 2: return flip_horizontal(picture);
    case 3: return rotate180(picture);
    case 4: return flip_vertical(picture);
    case 5: return rotate270(flip_horizontal(picture));
    case 6: return rotate90(picture);
    case 7: return rotate90(flip_horizontal(picture));
    case 8: return rotate270(picture);
    default: return picture;
  }
}

}  // namespace avno::image
