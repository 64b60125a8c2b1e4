// JPEG files made at test time by libjpeg's compressor, the cutting and splicing of their
// scans, and a TIFF file whose strips point at one JPEG stream.
#pragma once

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

// A little-endian 8-bit TIFF of `width` x `height`, compression JPEG, in strips of `rows` rows,
// grey or RGB (three samples a pixel), whose strips point at `streams`: strip i at
// streams[strip_streams[i]], every strip at the first when `strip_streams` is empty, and
// strip_skips[i] bytes into it when given.
struct JpegTiff {
  std::vector<JpegBytes> streams;
  std::uint32_t width = 0, height = 0, rows = 0;
  bool rgb = false;
  std::vector<std::size_t> strip_streams = {};
  std::vector<std::uint32_t> strip_skips = {};
  bool ycbcr_420 = false;  // with rgb: the samples are YCbCr, the chroma halved both ways
};

inline JpegBytes jpeg_tiff(const JpegTiff& t) {
  const std::uint32_t strips = (t.height + t.rows - 1) / t.rows;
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
  if (out.size() % 2 != 0) out.push_back(0);  // the directory starts at an even offset
  const auto ifd_at = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < 4; ++i)
    out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ifd_at >> (8 * i));
  auto stream_of = [&](std::uint32_t strip) {
    return t.strip_streams.empty() ? std::size_t{0} : t.strip_streams[strip];
  };
  const std::uint32_t entries = t.ycbcr_420 ? 10 : 9;
  const std::uint32_t bits_at = ifd_at + 2 + 12 * entries + 4, offsets_at = bits_at + 8,
                      counts_at = offsets_at + 4 * strips;
  u16(entries);
  auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count,
                   std::uint32_t value) {
    u16(tag), u16(type), u32(count);
    if (type == 3 && count == 1)
      u16(value), u16(0);
    else
      u32(value);
  };
  const std::uint32_t samples = t.rgb ? 3 : 1;
  entry(256, 4, 1, t.width);
  entry(257, 4, 1, t.height);
  entry(258, 3, samples, samples == 1 ? 8 : bits_at);
  entry(259, 3, 1, 7);                                // JPEG
  entry(262, 3, 1, t.ycbcr_420 ? 6 : t.rgb ? 2 : 1);  // YCbCr, RGB, or black is zero
  entry(273, 4, strips, strips == 1 ? stream_at[stream_of(0)] : offsets_at);
  entry(277, 3, 1, samples);
  entry(278, 4, 1, t.rows);
  entry(279, 4, strips,
        strips == 1 ? static_cast<std::uint32_t>(t.streams[stream_of(0)].size()) : counts_at);
  if (t.ycbcr_420) entry(530, 3, 2, 2 | 2 << 16);
  u32(0);
  for (int i = 0; i < 4; ++i) u16(8);
  auto skip = [&](std::uint32_t strip) {
    return t.strip_skips.empty() ? 0u : t.strip_skips[strip];
  };
  for (std::uint32_t i = 0; i < strips && strips > 1; ++i) u32(stream_at[stream_of(i)] + skip(i));
  for (std::uint32_t i = 0; i < strips && strips > 1; ++i)
    u32(static_cast<std::uint32_t>(t.streams[stream_of(i)].size()) - skip(i));
  return out;
}

// A grey one, every strip pointing at `stream`.
inline JpegBytes grey_jpeg_tiff(const JpegBytes& stream, std::uint32_t width, std::uint32_t height,
                                std::uint32_t rows) {
  return jpeg_tiff({{stream}, width, height, rows});
}

}  // namespace avno::image::testing
