/*
 * Builds synthetic unci files for tests, from pseudo-random sample planes up to a complete HEIF
 * container. make_unci_source fills the planes, unci_payload lays them out as bits through Layout
 * and BitWriter, and unci_file wraps the bytes in boxes, compressing them first if asked. The
 * planes stay in the UnciSource at full resolution. Layout has to mirror the reader's order of
 * samples and padding, so a change to either side needs the same change in the other.
 */
#include "heic-decoder/lib/uncompressed_test_files.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>

#include "heic-decoder/isobmff/box_test_builders.h"

namespace avno::heic::testing {
namespace {

namespace b = isobmff::testing;

bool chroma(std::uint16_t type) { return type == 2 || type == 3; }

// Appends bits most significant first.
struct BitWriter {
  // Already includes the byte being filled, so its size is the bit position rounded up to whole
  // bytes.
  Buf bytes;
  std::uint64_t bits = 0;
  void put(std::uint32_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (bits % 8));
      ++bits;
    }
  }
  // Skips the unused bits of the current byte, which are already zero. With 10 bits written there
  // are 2 bytes, so the position moves to 16; on a byte boundary nothing changes.
  void to_byte() { bits = bytes.size() * 8; }
  std::size_t at() const { return bytes.size(); }
  // Zero bytes until (size - start) is a multiple of m.
  void pad(std::size_t start, std::uint32_t m) {
    to_byte();
    if (m == 0) return;
    while ((bytes.size() - start) % m != 0) bytes.push_back(0);
    // The loop grows `bytes` without touching `bits`, so the position has to be brought level
    // again before the next put. With start 3, size 8 and m = 4, three zero bytes are added.
    to_byte();
  }
  // Does nothing when the target is already behind, so a pixel larger than its declared size is
  // left as it is.
  void pad_bits_to(std::uint64_t target) {
    while (bits < target) put(0, 1);
  }
};

struct Layout {
  const UnciSource& s;
  BitWriter w;
  // Chroma block size, then tile size in luma samples. unci_payload sets all four before any row
  // is written.
  std::uint32_t fx = 1, fy = 1, tw = 0, th = 0;

  std::uint32_t factor_x(const UnciComponent& c) const { return chroma(c.type) ? fx : 1; }
  std::uint32_t factor_y(const UnciComponent& c) const { return chroma(c.type) ? fy : 1; }
  // Takes full-resolution image coordinates, for chroma too. Type 12 has no plane and is written
  // as all ones.
  void sample(const UnciComponent& c, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t mask = (1u << c.depth) - 1;
    const std::uint32_t v = c.type == 12 ? mask : s.planes.at(c.type)[std::size_t{y} * s.width + x];
    if (c.align != 0) {
      w.to_byte();
      // Leading zeros put the value in the low bits of its aligned field: depth 10 with align 2
      // gives 6 zero bits, then the 10 value bits.
      if (c.align * 8u > c.depth) w.put(0, c.align * 8u - c.depth);
    }
    w.put(v, c.depth);
  }
  // One component's share of a tile. Chroma is read at the top-left sample of each block, so with
  // fx = 2 and tw = 8 it writes 4 samples, from columns x0, x0 + 2, x0 + 4 and x0 + 6.
  void plane_rows(const UnciComponent& c, std::uint32_t x0, std::uint32_t y0) {
    for (std::uint32_t r = 0; r < th / factor_y(c); ++r) {
      const std::size_t row = w.at();
      for (std::uint32_t col = 0; col < tw / factor_x(c); ++col) sample(c, x0 + col * factor_x(c), y0 + r * factor_y(c));
      w.pad(row, s.row_align);
    }
  }
  void tile(std::uint32_t x0, std::uint32_t y0) {
    const std::size_t start = w.at();
    switch (s.interleave) {
      case 0:
        for (const auto& c : s.components) plane_rows(c, x0, y0);
        break;
      case 1:
        for (std::uint32_t r = 0; r < th; ++r) {
          const std::size_t row = w.at();
          for (std::uint32_t col = 0; col < tw; ++col) {
            const std::uint64_t pixel = w.bits;
            for (const auto& c : s.components) sample(c, x0 + col, y0 + r);
            // Measured in bits from the pixel's own start, not from a byte boundary. Three 8-bit
            // components with pixel_size 4 get 8 zero bits.
            if (s.pixel_size != 0) w.pad_bits_to(pixel + s.pixel_size * 8ull);
          }
          w.pad(row, s.row_align);
        }
        break;
      case 2: mixed(x0, y0); break;
      case 3:
        for (std::uint32_t r = 0; r < th; ++r)
          for (const auto& c : s.components) {
            // Each component's line is padded on its own, unlike case 1, where one pad closes the
            // row shared by all components.
            const std::size_t row = w.at();
            for (std::uint32_t col = 0; col < tw; ++col) sample(c, x0 + col, y0 + r);
            w.pad(row, s.row_align);
          }
        break;
      // Interleave 4 doesn't reach this switch, because unci_payload sends it to tile_component.
      default: multi_y(x0, y0);
    }
    w.pad(start, s.tile_align);
  }
  // Non-chroma components are written as whole planes, while the two chroma components share one
  // plane of alternating samples. Rows end on a byte boundary only; row_align isn't applied.
  void mixed(std::uint32_t x0, std::uint32_t y0) {
    bool pair = false;
    for (const auto& c : s.components) {
      if (!chroma(c.type)) {
        for (std::uint32_t r = 0; r < th; ++r) {
          for (std::uint32_t col = 0; col < tw; ++col) sample(c, x0 + col, y0 + r);
          w.to_byte();
        }
        continue;
      }
      // The pair was written in full when its first member came up, so the second is skipped. The
      // first one listed also leads each pair.
      if (pair) continue;
      pair = true;
      // Needs both chroma types in the component list, as the search result is used directly.
      const auto partner = *std::find_if(s.components.begin(), s.components.end(),
                                         [&](const UnciComponent& p) { return p.type == (c.type == 2 ? 3 : 2); });
      for (std::uint32_t r = 0; r < th / fy; ++r) {
        for (std::uint32_t col = 0; col < tw / fx; ++col) {
          sample(c, x0 + col * fx, y0 + r * fy);
          sample(partner, x0 + col * fx, y0 + r * fy);
        }
        w.to_byte();
      }
    }
  }
  // Each group covers fx * fy pixels: the luma entries in the list take successive positions in
  // the block, row by row, and chroma is written once. With fx = 2 and fy = 2, the luma with k = 3
  // comes from (gx + 1, gy + 1).
  void multi_y(std::uint32_t x0, std::uint32_t y0) {
    for (std::uint32_t r = 0; r < th / fy; ++r) {
      const std::size_t row = w.at();
      for (std::uint32_t col = 0; col < tw / fx; ++col) {
        const std::uint64_t pixel = w.bits;
        const std::uint32_t gx = x0 + col * fx, gy = y0 + r * fy;
        std::uint32_t k = 0;
        for (const auto& c : s.components) {
          if (c.type == 1) {
            // Lumas beyond the group's fx * fy (files the decoder refuses) repeat its samples.
            const std::uint32_t at = k % (fx * fy);
            sample(c, gx + at % fx, gy + at / fx);
            ++k;
          } else {
            sample(c, gx, gy);
          }
        }
        if (s.pixel_size != 0) w.pad_bits_to(pixel + s.pixel_size * 8ull);
      }
      w.pad(row, s.row_align);
    }
  }
  // Components form the outer loop, so all tiles of one component precede the next component, and
  // every component tile gets its own tile padding.
  void tile_component() {
    for (const auto& c : s.components)
      for (std::uint32_t ty = 0; ty < s.tile_rows; ++ty)
        for (std::uint32_t tx = 0; tx < s.tile_columns; ++tx) {
          const std::size_t start = w.at();
          plane_rows(c, tx * tw, ty * th);
          w.pad(start, s.tile_align);
        }
  }
};

}  // namespace

// The same arguments always give the same planes, since the generator depends only on `seed` and
// wraps in 32 bits.
UnciSource make_unci_source(std::uint32_t width, std::uint32_t height, std::vector<UnciComponent> components,
                            std::uint8_t sampling, std::uint8_t interleave, std::uint32_t seed) {
  UnciSource s;
  s.width = width;
  s.height = height;
  s.components = std::move(components);
  s.sampling = sampling;
  s.interleave = interleave;
  const std::uint32_t fx = sampling == 0 ? 1 : 2, fy = sampling == 2 ? 2 : 1;
  std::uint32_t state = seed * 2654435761u + 12345;
  for (const UnciComponent& c : s.components) {
    // Planes are keyed by type, so a repeated type, as with several lumas, shares one plane,
    // masked to the depth of its first entry.
    if (c.type == 12 || s.planes.count(c.type) != 0) continue;
    std::vector<std::uint16_t>& plane = s.planes[c.type];
    plane.resize(std::size_t{width} * height);
    const std::uint32_t mask = (1u << c.depth) - 1;
    const std::uint32_t bx = chroma(c.type) ? fx : 1, by = chroma(c.type) ? fy : 1;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        if (x % bx != 0 || y % by != 0) {
          // Copies the block's top-left value, already filled because the scan runs in row order.
          // The plane then matches what a decoder gets by replicating subsampled chroma.
          plane[std::size_t{y} * width + x] = plane[std::size_t{y - y % by} * width + (x - x % bx)];
          continue;
        }
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat with short periods, so higher ones are used.
        plane[std::size_t{y} * width + x] = static_cast<std::uint16_t>((state >> 9) & mask);
      }
  }
  return s;
}

Buf unci_payload(const UnciSource& s) {
  Layout l{s, {}};
  // Must give the same factors as make_unci_source, or chroma would be read at the wrong block
  // positions.
  l.fx = s.sampling == 0 ? 1 : 2;
  l.fy = s.sampling == 2 ? 2 : 1;
  // Integer division: a width of 10 in 4 columns gives tiles 2 wide, and the last two image
  // columns are not written.
  l.tw = s.width / s.tile_columns;
  l.th = s.height / s.tile_rows;
  if (s.interleave == 4) {
    l.tile_component();
  } else {
    for (std::uint32_t ty = 0; ty < s.tile_rows; ++ty)
      for (std::uint32_t tx = 0; tx < s.tile_columns; ++tx) l.tile(tx * l.tw, ty * l.th);
  }
  return l.w.bytes;
}

Buf uncc_box(const UnciSource& s) {
  b::W w;
  w.u32(0).u32(s.components.size());
  // The index written for each component points into the cmpd list, which cmpd_box writes in the
  // same order. Depth is stored minus one, as are the tile counts below.
  for (std::size_t i = 0; i < s.components.size(); ++i)
    w.u16(i).u8(s.components[i].depth - 1).u8(0).u8(s.components[i].align);
  w.u8(s.sampling).u8(s.interleave).u8(0).u8(0).u32(s.pixel_size).u32(s.row_align).u32(s.tile_align);
  w.u32(s.tile_columns - 1).u32(s.tile_rows - 1);
  return b::full_box("uncC", 0, 0, w);
}

Buf uncc_v1_box(const std::string& profile) { return b::full_box("uncC", 1, 0, b::W{}.str(profile)); }

Buf cmpd_box(const std::vector<UnciComponent>& components) {
  b::W w;
  w.u32(components.size());
  for (const auto& c : components) w.u16(c.type);
  return b::box("cmpd", w);
}

Buf cmpc_box(const std::string& type, std::uint8_t unit_type, std::uint8_t version) {
  return b::full_box("cmpC", version, 0, b::W{}.str(type).u8(unit_type));
}

// Each code selects a field width in bytes from the tables, and offset code 0 leaves the offset
// out. Codes 3 and 3 pack into 96 | 12 = 108, and each unit then takes 4 + 4 bytes.
Buf icef_box(const std::vector<IcefUnit>& units, std::uint8_t offset_code, std::uint8_t size_code) {
  static constexpr int kOffset[] = {0, 2, 3, 4, 8}, kSize[] = {1, 2, 3, 4, 8};
  b::W w;
  w.u8((offset_code << 5) | (size_code << 2)).u32(units.size());
  for (const auto& u : units) {
    if (offset_code != 0) w.be(u.offset, kOffset[offset_code]);
    w.be(u.size, kSize[size_code]);
  }
  return b::full_box("icef", 0, 0, w);
}

// Types other than brot, zlib and defl return the bytes unchanged.
Buf compress(const std::string& type, const Buf& plain) {
  if (type == "brot") {
    Buf out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    // Goes in as the buffer's capacity and comes back as the compressed size, to which the buffer
    // is then cut.
    std::size_t n = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(), plain.data(),
                          &n, out.data());
    out.resize(n);
    return out;
  }
  if (type != "zlib" && type != "defl") return plain;
  z_stream z{};
  // Negative window bits make zlib emit a raw deflate stream with no header or checksum; 15 keeps
  // the zlib wrapper.
  deflateInit2(&z, 9, Z_DEFLATED, type == "defl" ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
  // The bound leaves room for the whole stream, so one deflate call with Z_FINISH completes it.
  Buf out(deflateBound(&z, plain.size()));
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A payload given in `how` is stored as it stands: compression then only adds the cmpC property,
// with no packing and no icef.
Buf unci_file(const UnciSource& s, const UnciFile& how) {
  Buf payload = how.payload ? *how.payload : unci_payload(s);
  std::vector<Buf> props{how.uncc ? *how.uncc : uncc_box(s)};
  if (how.cmpd) props.push_back(cmpd_box(s.components));
  props.push_back(b::ispe_box(s.width, s.height));
  if (how.compression && !how.payload) {
    const UnciCompression& c = *how.compression;
    Buf packed;
    std::vector<IcefUnit> units;
    const std::size_t parts = std::max<std::size_t>(c.units, 1);
    for (std::size_t i = 0; i < parts; ++i) {
      // Multiplying before dividing spreads the remainder and leaves no gap between units: 10
      // bytes in 3 parts split at 0, 3, 6 and 10.
      const std::size_t from = payload.size() * i / parts, to = payload.size() * (i + 1) / parts;
      const Buf unit = compress(c.type, Buf(payload.begin() + static_cast<std::ptrdiff_t>(from),
                                            payload.begin() + static_cast<std::ptrdiff_t>(to)));
      // The offset counts from the start of the packed data, so it must be taken before the unit
      // is appended.
      units.push_back({packed.size(), unit.size()});
      packed.insert(packed.end(), unit.begin(), unit.end());
    }
    payload = std::move(packed);
    props.push_back(cmpc_box(c.type, c.unit_type));
    if (c.icef) props.push_back(icef_box(units, c.explicit_offsets ? 3 : 0, 3));
  } else if (how.compression) {
    props.push_back(cmpc_box(how.compression->type, how.compression->unit_type));
  }
  for (const Buf& p : how.extra_properties) props.push_back(p);
  std::vector<std::uint8_t> links;
  // Property indices start at 1, and the top bit marks the property as essential. Seven bits
  // remain for the index, so up to 127 properties fit.
  for (std::size_t i = 0; i < props.size(); ++i) links.push_back(static_cast<std::uint8_t>((i + 1) | 0x80));
  const Buf ftyp = b::box("ftyp", b::W{}.str("mif1").u32(0).str("mif1").str("heic"));
  const Buf hdlr = b::full_box("hdlr", 0, 0, b::W{}.u32(0).str("pict").u32(0).u32(0).u32(0).u8(0));
  Buf all;
  for (const Buf& p : props) all.insert(all.end(), p.begin(), p.end());
  // Runs after `payload` has taken its final form, so iloc records the packed length.
  auto meta_for = [&](std::uint64_t offset) {
    return b::meta({hdlr, b::pitm(1), b::iinf({b::infe(1, "unci")}),
                    b::iloc({{1, offset, static_cast<std::uint32_t>(payload.size())}}),
                    b::iprp({b::box("ipco", all), b::ipma({{1, links}})})});
  };
  // The first call, with offset 0, only measures the meta box, which relies on its size not
  // depending on the offset value. The 8 is the mdat header, a 4-byte size and a 4-byte type.
  const std::uint64_t offset = ftyp.size() + meta_for(0).size() + 8;
  return b::cat({ftyp, meta_for(offset), b::box("mdat", payload)});
}

}  // namespace avno::heic::testing
