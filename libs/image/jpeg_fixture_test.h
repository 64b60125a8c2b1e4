// JPEG files made at test time by libjpeg's compressor, the cutting and splicing of their
// scans, and a TIFF file whose strips point at one JPEG stream.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs the standard types declared first.
#include <jpeglib.h>

namespace avno::image::testing {

using JpegBytes = std::vector<std::uint8_t>;

struct Encoding {
  const char* name;
  bool progressive = false;
  unsigned restart_interval = 0;    // MCUs
  bool full_chroma = false;         // every component sampled 1x1
  bool arithmetic = false;          // arithmetic coding instead of Huffman
  bool scan_per_component = false;  // sequential, each component in a scan of its own
  // Progressive by spectral selection alone: the DC of every component, then each component's AC
  // coefficients in one scan of its own, each sent whole (no successive approximation).
  bool spectral_only = false;
  bool grey = false;  // one component
  bool flat = false;  // every sample mid-grey, so that every block is one DC value
  std::vector<jpeg_scan_info> script = {};  // the scans, when not libjpeg's own choice
};

// A picture with detail in every block (a gradient under noise), so that every MCU row has its
// own coded data; or a flat one.
inline JpegBytes encode(const Encoding& e, int width, int height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  const int channels = e.grey ? 1 : 3;
  c.input_components = channels;
  c.in_color_space = e.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (e.full_chroma)
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (e.progressive) jpeg_simple_progression(&c);
  c.restart_interval = e.restart_interval;
  c.arith_code = e.arithmetic ? TRUE : FALSE;
  jpeg_scan_info one_each[3] = {};
  if (e.scan_per_component) {
    for (int i = 0; i < 3; ++i) one_each[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
    c.scan_info = one_each;
    c.num_scans = 3;
  }
  jpeg_scan_info spectral[4] = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
  if (e.spectral_only) {
    for (int i = 0; i < 3; ++i) spectral[i + 1] = {1, {i, 0, 0, 0}, 1, 63, 0, 0};
    c.scan_info = spectral;
    c.num_scans = 4;
  }
  if (!e.script.empty()) {
    c.scan_info = e.script.data();
    c.num_scans = static_cast<int>(e.script.size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels),
                           128);
  unsigned noise = 12345;
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < width && !e.flat; ++x) {
      noise = noise * 1103515245u + 12345u;
      const auto at = static_cast<std::size_t>(x * channels);
      row[at] = static_cast<JSAMPLE>(x + y);
      if (channels == 1) continue;
      row[at + 1] = static_cast<JSAMPLE>((noise >> 16) & 63);
      row[at + 2] = static_cast<JSAMPLE>((x * 3) ^ y);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  JpegBytes file(out, out + size);
  std::free(out);
  jpeg_destroy_compress(&c);
  return file;
}

// Where each marker `code` starts (scan data stuffs every FF with 00, so none sits inside it).
inline std::vector<std::size_t> markers(const JpegBytes& file, std::uint8_t code) {
  std::vector<std::size_t> at;
  for (std::size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == code) at.push_back(i);
  return at;
}

// `file` with its last scan repeated until it has `scans` scans.
inline JpegBytes with_scans(const JpegBytes& file, std::size_t scans) {
  const std::vector<std::size_t> at = markers(file, 0xDA);
  const JpegBytes last(file.begin() + static_cast<std::ptrdiff_t>(at.back()), file.end() - 2);
  JpegBytes out(file.begin(), file.end() - 2);
  for (std::size_t n = at.size(); n < scans; ++n) out.insert(out.end(), last.begin(), last.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// An arithmetic-coded `file` (whose scans need no tables of their own) with its scans in the
// order `order` gives, by their index in the file; an index may come twice.
inline JpegBytes with_scan_order(const JpegBytes& file, const std::vector<std::size_t>& order) {
  std::vector<std::size_t> at = markers(file, 0xDA);
  at.push_back(file.size() - 2);
  JpegBytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at[0]));
  for (const std::size_t i : order)
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at[i]),
               file.begin() + static_cast<std::ptrdiff_t>(at[i + 1]));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// One scan of one component (index), its band and its successive approximation bits.
inline jpeg_scan_info scan_of(int component, int ss, int se, int ah, int al) {
  return {1, {component, 0, 0, 0}, ss, se, ah, al};
}

// `scans` narrow scans of one component's highest coefficients, from 63 down: each first at Al
// 10, then refined a bit at a time. Arithmetic-coded, a refinement there walks every
// coefficient of a block.
inline std::vector<jpeg_scan_info> narrow_refinements(int component, std::size_t scans) {
  std::vector<jpeg_scan_info> s;
  for (int k = 63; s.size() < scans; --k) {
    s.push_back(scan_of(component, k, k, 0, 10));
    for (int al = 9; al >= 0 && s.size() < scans; --al)
      s.push_back(scan_of(component, k, k, al + 1, al));
  }
  return s;
}

// A flat picture, arithmetic-coded, of the DC (of every component) and then `narrow`
// refinements of the first component: a kilobyte or two at the largest sizes.
inline JpegBytes flat_narrow_refinements(bool rgb, int width, int height, std::size_t narrow) {
  Encoding e{"flat, narrow refinements", true};
  e.grey = !rgb;
  e.full_chroma = e.flat = e.arithmetic = true;
  e.script.push_back(rgb ? jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0} : scan_of(0, 0, 0, 0, 0));
  for (const auto& scan : narrow_refinements(0, narrow)) e.script.push_back(scan);
  return encode(e, width, height);
}

// A little-endian 8-bit TIFF of `width` x `height`, compression JPEG, in strips of `rows` rows
// (or square tiles of edge `tile`), grey or RGB (three samples a pixel), whose strips point at
// `streams`: strip i at streams[strip_streams[i]], every strip at the first when `strip_streams`
// is empty, and strip_skips[i] bytes into it when given. Offsets are SHORT where they all fit,
// as small files write them, so that a strip costs six bytes of the file.
struct JpegTiff {
  std::vector<JpegBytes> streams;
  std::uint32_t width = 0, height = 0, rows = 0;
  bool rgb = false;
  std::vector<std::size_t> strip_streams = {};
  std::vector<std::uint32_t> strip_skips = {};
  bool ycbcr_420 = false;  // with rgb: the samples are YCbCr, the chroma halved both ways
  std::uint32_t tile = 0;
  std::uint16_t compression = 7;  // 6: old-style, the first stream also its interchange stream
  std::size_t unnamed = 0;        // zero bytes after the streams that no strip names
};

inline JpegBytes jpeg_tiff(const JpegTiff& t) {
  const std::uint32_t down =
      t.tile != 0 ? (t.height + t.tile - 1) / t.tile : (t.height + t.rows - 1) / t.rows;
  const std::uint32_t strips = t.tile != 0 ? down * ((t.width + t.tile - 1) / t.tile) : down;
  JpegBytes out{'I', 'I', 42, 0};
  auto u16 = [&](std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  out.resize(8);
  std::vector<std::uint32_t> stream_at;
  for (const JpegBytes& stream : t.streams) {
    stream_at.push_back(static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), stream.begin(), stream.end());
  }
  out.resize(out.size() + t.unnamed, 0);
  if (out.size() % 2 != 0) out.push_back(0);  // the directory starts at an even offset
  const auto ifd_at = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < 4; ++i)
    out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ifd_at >> (8 * i));
  auto stream_of = [&](std::uint32_t strip) {
    return t.strip_streams.empty() ? std::size_t{0} : t.strip_streams[strip];
  };
  auto skip = [&](std::uint32_t strip) {
    return t.strip_skips.empty() ? 0u : t.strip_skips[strip];
  };
  std::vector<std::uint32_t> offsets, counts;
  for (std::uint32_t i = 0; i < strips; ++i) {
    offsets.push_back(stream_at[stream_of(i)] + skip(i));
    counts.push_back(static_cast<std::uint32_t>(t.streams[stream_of(i)].size()) - skip(i));
  }
  const bool short_offsets =
      strips > 2 && *std::max_element(offsets.begin(), offsets.end()) <= 0xFFFF;
  const std::uint32_t samples = t.rgb ? 3 : 1;
  const bool old_style = t.compression == 6;
  const std::uint32_t entries =
      9 + (t.ycbcr_420 ? 1 : 0) + (t.tile != 0 ? 1 : 0) + (old_style ? 2 : 0);
  const std::uint32_t bits_at = ifd_at + 2 + 12 * entries + 4, offsets_at = bits_at + 8,
                      counts_at = offsets_at + (short_offsets ? 2 : 4) * strips;
  u16(entries);
  auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count,
                   std::uint32_t value) {
    u16(tag), u16(type), u32(count);
    if (type == 3 && count == 1)
      u16(value), u16(0);
    else
      u32(value);
  };
  entry(256, 4, 1, t.width);
  entry(257, 4, 1, t.height);
  entry(258, 3, samples, samples == 1 ? 8 : bits_at);
  entry(259, 3, 1, t.compression);
  entry(262, 3, 1, t.ycbcr_420 ? 6 : t.rgb ? 2 : 1);  // YCbCr, RGB, or black is zero
  const std::uint32_t offsets_value = strips == 1 ? offsets[0] : offsets_at;
  if (t.tile == 0) entry(273, short_offsets ? 3 : 4, strips, offsets_value);
  entry(277, 3, 1, samples);
  if (t.tile == 0) {
    entry(278, 4, 1, t.rows);
    entry(279, 4, strips, strips == 1 ? counts[0] : counts_at);
  } else {
    entry(322, 4, 1, t.tile);
    entry(323, 4, 1, t.tile);
    entry(324, short_offsets ? 3 : 4, strips, offsets_value);
    entry(325, 4, strips, strips == 1 ? counts[0] : counts_at);
  }
  if (old_style) {
    entry(513, 4, 1, stream_at[0]);
    entry(514, 4, 1, static_cast<std::uint32_t>(t.streams[0].size()));
  }
  if (t.ycbcr_420) entry(530, 3, 2, 2 | 2 << 16);
  u32(0);
  for (int i = 0; i < 4; ++i) u16(8);
  for (std::uint32_t i = 0; i < strips && strips > 1; ++i)
    short_offsets ? u16(offsets[i]) : u32(offsets[i]);
  for (std::uint32_t i = 0; i < strips && strips > 1; ++i) u32(counts[i]);
  return out;
}

// `file` with `tail` zero bytes between its last scan and its end marker: libjpeg skips them
// byte by byte looking for the marker, libtiff copies them for each strip.
inline JpegBytes with_tail(const JpegBytes& file, std::size_t tail) {
  JpegBytes out(file.begin(), file.end() - 2);
  out.resize(out.size() + tail, 0);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A grey TIFF one pixel wide in strips of 8 rows (or as wide in tiles of 16 x 16), every strip
// naming one valid baseline stream of a flat block (or tile) with `tail` bytes after its scan:
// a strip costs six bytes of the file and names all of the stream.
inline JpegBytes tail_strips(std::uint32_t strips, std::size_t tail, bool tiles = false,
                             std::size_t unnamed = 0) {
  Encoding e{"flat grey block"};
  e.grey = e.flat = true;
  const std::uint32_t edge = tiles ? 16 : 8;
  JpegTiff t{{with_tail(encode(e, static_cast<int>(tiles ? 16 : 1), static_cast<int>(edge)), tail)},
             tiles ? 16u : 1u,
             strips * edge,
             edge};
  if (tiles) t.tile = 16;
  t.unnamed = unnamed;
  return jpeg_tiff(t);
}

// An RGB tile of 256 x 256, arithmetic-coded, whose scans spend nearly its whole budget: the DC,
// then of each component the band 1-62, coefficient 63 at Al 6 and five refinements of it.
inline JpegBytes heavy_tile() {
  Encoding e{"heavy RGB tile", true};
  e.full_chroma = e.arithmetic = true;
  e.script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int c = 0; c < 3; ++c) {
    e.script.push_back(scan_of(c, 1, 62, 0, 0));
    e.script.push_back(scan_of(c, 63, 63, 0, 6));
    for (int al = 5; al >= 1; --al) e.script.push_back(scan_of(c, 63, 63, al + 1, al));
  }
  return encode(e, 256, 256);
}

// An RGB TIFF of 11585 x 11585 (just inside the decoded byte limit) in 46 x 46 tiles of 256 x 256
// that all name one heavy tile.
inline JpegBytes shared_heavy_tiles(std::size_t unnamed = 0) {
  JpegTiff t{{heavy_tile()}, 11585, 11585, 0, true};
  t.tile = 256;
  t.unnamed = unnamed;
  return jpeg_tiff(t);
}

// A grey one, every strip pointing at `stream`.
inline JpegBytes grey_jpeg_tiff(const JpegBytes& stream, std::uint32_t width, std::uint32_t height,
                                std::uint32_t rows) {
  return jpeg_tiff({{stream}, width, height, rows});
}

}  // namespace avno::image::testing
