/*
 * Works out pixel sizes for the layouts, narrows pictures to 8-bit RGB and moves pixels for the
 * orientations. The flips and turns give remap a formula for the destination index, and remap
 * copies whole pixels, so one routine serves all layouts and leaves the samples untouched. to_rgb8
 * takes its picture by value and reuses that buffer when the result fits inside it. No state is
 * shared between calls.
 */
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
  // Two 32-bit sides and up to 16 bytes per pixel can need 68 bits, so the product is formed in
  // 128 bits and capped afterwards.
  unsigned __int128 n = static_cast<unsigned __int128>(width) * height * bytes_per_pixel(layout);
  return n > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(n);
}

namespace {

std::uint8_t narrow16(const std::uint8_t* at) {
  std::uint16_t v;
  std::memcpy(&v, at, 2);
  // Adding 32767, half the divisor rounded down, rounds to the nearest value: 32896 × 255 + 32767
  // = 8421247, which gives 128. The largest sum, 16744192, fits in 32 bits.
  return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}

std::uint8_t narrow32f(const std::uint8_t* at) {
  float f;
  std::memcpy(&f, at, 4);
  if (!(f > 0.0f)) return 0;  // also NaN
  // Tested before scaling, so infinity and values above 1 do not reach the cast to a byte.
  if (f >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(f * 255.0f));
}

// Moves pixel bytes: `place(x, y)` gives the destination index of source pixel (x, y).
template <class Place>
Picture remap(const Picture& p, std::uint32_t out_w, std::uint32_t out_h, Place place) {
  const std::size_t bpp = bytes_per_pixel(p.layout);
  // The output has as many bytes as the input, so `place` must map the source pixels one to one
  // onto out_w × out_h.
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
  // Grey layouts have no second and third colour: both offsets are 0 and the grey sample is read
  // three times, which also skips the alpha at j + 1.
  const std::size_t k1 = c >= 3 ? 1 : 0, k2 = c >= 3 ? 2 : 0;
  // `sample(j)` is sample j as 8 bits; pixel i goes to out[3i..3i+2].
  auto narrow = [&](std::uint8_t* out, auto sample) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t j = i * c;
      // All three samples are read before the first write, because `out` may be the picture's own
      // buffer.
      const std::uint8_t r = sample(j), g = sample(j + k1), b = sample(j + k2);
      out[i * 3] = r;
      out[i * 3 + 1] = g;
      out[i * 3 + 2] = b;
    }
  };
  auto narrow_from = [&](std::uint8_t* out) {
    const std::uint8_t* d = picture.data.data();
    switch (bytes_per_sample(picture.layout)) {
      case 1: return narrow(out, [d](std::size_t j) { return d[j]; });
      case 2: return narrow(out, [d](std::size_t j) { return narrow16(d + j * 2); });
      default: return narrow(out, [d](std::size_t j) { return narrow32f(d + j * 4); });
    }
  };
  if (bytes_per_pixel(picture.layout) >= 3) {
    // In place, so a large picture is not held twice: pixel i is read whole, then written from
    // byte 3i on, which is below every byte of the pixels still to be read.
    narrow_from(picture.data.data());
    // This must follow narrow_from, which still needs the old layout and the full length.
    picture.data.resize(count * 3);
    picture.layout = Layout::rgb8;
    return picture;
  }
  // Pixels of one or two bytes grow to three, so writing in place would overwrite samples not yet
  // read.
  Picture out{Layout::rgb8, picture.width, picture.height, std::vector<std::uint8_t>(count * 3)};
  narrow_from(out.data.data());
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
  // In a 3×2 picture, source (0, 0) goes to index (3 - 1 - 0) × 2 + 0 = 4, the left end of the
  // bottom row.
  return remap(p, p.height, p.width, [&](std::size_t x, std::size_t y) { return (p.width - 1 - x) * p.height + y; });
}

Picture apply_orientation(Picture picture, int exif_value) {
  switch (exif_value) {
    case 2: return flip_horizontal(picture);
    case 3: return rotate180(picture);
    case 4: return flip_vertical(picture);
    // The mirror has to come before the turn: turning by 270° first and mirroring afterwards would
    // give the result of value 7.
    case 5: return rotate270(flip_horizontal(picture));
    case 6: return rotate90(picture);
    case 7: return rotate90(flip_horizontal(picture));
    case 8: return rotate270(picture);
    default: return picture;
  }
}

}  // namespace avno::image
