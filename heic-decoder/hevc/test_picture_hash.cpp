/*
 * Supplies two separate references for checking decoded pictures. find_picture_hash pulls the
 * expected digests out of the stream, and hash_picture recomputes them from the decoded planes;
 * passing it the hash_type that was found makes the two comparable plane by plane.
 * decode_with_dec265 instead runs an external program on the same stream, and its samples line up
 * with those of cropped_samples. The directory counter is the only state kept between calls.
 */
#include "heic-decoder/hevc/test_picture_hash.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "heic-decoder/hevc/bitstream.h"

namespace avno::hevc::testing {
namespace {

// Serializes a plane for MD5: one byte per sample at 8 bits, otherwise low byte first, so 0x0123
// becomes 23 01.
std::vector<std::uint8_t> plane_bytes(const DecodedPicture& pic, int c) {
  std::vector<std::uint8_t> out;
  for (const std::uint16_t v : pic.plane(c)) {
    out.push_back(static_cast<std::uint8_t>(v));
    if (pic.bit_depth > 8) out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

std::vector<std::uint8_t> md5(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(16);
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr);
  return out;
}

std::vector<std::uint8_t> crc(const DecodedPicture& pic, int c) {
  std::uint32_t crc = 0xFFFF;
  auto bit = [&](std::uint32_t v) {
    const std::uint32_t msb = (crc >> 15) & 1;
    crc = (((crc << 1) + v) & 0xFFFF) ^ (msb * 0x1021);
  };
  for (const std::uint16_t v : pic.plane(c)) {
    // Bits go in most significant first, but a sample's low byte comes before its high byte, the
    // same byte order as in plane_bytes.
    for (int b = 0; b < 8; ++b) bit((v >> (7 - b)) & 1);
    if (pic.bit_depth > 8)
      for (int b = 0; b < 8; ++b) bit((v >> (15 - b)) & 1);
  }
  // Message bits enter at the low end, so sixteen zeros are needed to push the last of them
  // through the whole register.
  for (int b = 0; b < 16; ++b) bit(0);
  return {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
}

std::vector<std::uint8_t> checksum(const DecodedPicture& pic, int c) {
  const std::uint32_t w = pic.plane_width(c), h = pic.plane_height(c);
  std::uint32_t sum = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // The mask ties each byte to its position, so moving samples around can change the sum. At x
      // = 258, y = 1 it is 2 ^ 1 ^ 1 ^ 0 = 2.
      const std::uint32_t mask = (x & 0xFF) ^ (y & 0xFF) ^ (x >> 8) ^ (y >> 8);
      const std::uint16_t v = pic.plane(c)[std::size_t{y} * w + x];
      sum += (v & 0xFF) ^ mask;
      if (pic.bit_depth > 8) sum += (v >> 8) ^ mask;
    }
  return {static_cast<std::uint8_t>(sum >> 24), static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 8),
          static_cast<std::uint8_t>(sum)};
}

}  // namespace

std::optional<PictureHash> find_picture_hash(const std::vector<std::uint8_t>& stream) {
  auto units = split_nal_units(stream);
  if (!units) return std::nullopt;
  for (const NalUnit& u : *units) {
    if (u.nal_unit_type != 39 && u.nal_unit_type != 40) continue;
    const auto& p = u.payload;
    std::size_t i = 0;
    while (i < p.size() && p[i] != 0x80) {
      // Type and size are each coded as a run of 0xFF bytes, worth 255 apiece, plus one final
      // byte: FF 05 reads as 260.
      std::uint32_t type = 0, size = 0;
      while (i < p.size() && p[i] == 0xFF) type += p[i++];
      if (i < p.size()) type += p[i++];
      while (i < p.size() && p[i] == 0xFF) size += p[i++];
      if (i < p.size()) size += p[i++];
      // A size that runs past the end abandons this unit only; the search goes on with the next
      // one.
      if (i + size > p.size()) break;
      if (type == 132 && size >= 1) {
        PictureHash h;
        h.hash_type = p[i];
        const std::size_t each = h.hash_type == 0 ? 16 : h.hash_type == 1 ? 2 : 4;
        // The byte at i is the hash type, so digests start at i + 1. With MD5, a size of 49 yields
        // three planes; an incomplete tail is dropped.
        for (std::size_t k = i + 1; k + each <= i + size; k += each) h.planes.emplace_back(p.begin() + k, p.begin() + k + each);
        return h;
      }
      i += size;
    }
  }
  return std::nullopt;
}

PictureHash hash_picture(const DecodedPicture& pic, int hash_type) {
  PictureHash h;
  h.hash_type = hash_type;
  const int planes = pic.chroma_layout == ChromaLayout::Yuv400 ? 1 : 3;
  for (int c = 0; c < planes; ++c)
    h.planes.push_back(hash_type == 0 ? md5(plane_bytes(pic, c)) : hash_type == 1 ? crc(pic, c) : checksum(pic, c));
  return h;
}

std::vector<std::uint16_t> cropped_samples(const DecodedPicture& pic) {
  std::vector<std::uint16_t> out;
  const int sw = sub_width_c(static_cast<std::uint8_t>(pic.chroma_layout));
  const int sh = sub_height_c(static_cast<std::uint8_t>(pic.chroma_layout));
  for (int c = 0; c < (pic.chroma_layout == ChromaLayout::Yuv400 ? 1 : 3); ++c) {
    const std::uint32_t fx = c ? sw : 1, fy = c ? sh : 1, pw = pic.plane_width(c);
    // Window offsets count luma samples, so chroma divides them: 1088 rows with 8 cropped at the
    // bottom end at 1080 for luma and 540 for 4:2:0 chroma.
    const std::uint32_t x0 = pic.conf_win_left / fx, x1 = (pic.width - pic.conf_win_right) / fx;
    const std::uint32_t y0 = pic.conf_win_top / fy, y1 = (pic.height - pic.conf_win_bottom) / fy;
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) out.push_back(pic.plane(c)[std::size_t{y} * pw + x]);
  }
  return out;
}

std::optional<std::vector<std::uint16_t>> decode_with_dec265(const std::vector<std::uint8_t>& stream, int bit_depth) {
  static std::atomic<int> counter{0};
  // The process id and the atomic counter together keep concurrent calls out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("avno-dec265-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> annex_b;
  for (std::size_t i = 0; i + 4 <= stream.size();) {
    const std::uint32_t n = (std::uint32_t{stream[i]} << 24) | (stream[i + 1] << 16) | (stream[i + 2] << 8) | stream[i + 3];
    i += 4;
    // The loop condition ensures i <= size here, so the subtraction cannot wrap. A truncated last
    // unit ends the conversion, keeping the units before it.
    if (n > stream.size() - i) break;
    annex_b.insert(annex_b.end(), {0, 0, 0, 1});
    annex_b.insert(annex_b.end(), stream.begin() + static_cast<std::ptrdiff_t>(i), stream.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(dir / "in.hevc", std::ios::binary)
      .write(reinterpret_cast<const char*>(annex_b.data()), static_cast<std::streamsize>(annex_b.size()));
  const std::string cmd = "libde265-dec265 -q -t 0 -o " + (dir / "out.yuv").string() + " " + (dir / "in.hevc").string() +
                          " >/dev/null 2>&1";
  std::optional<std::vector<std::uint16_t>> result;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(dir / "out.yuv", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::uint16_t> samples;  // one byte each at 8 bits, two little-endian bytes above
    if (bit_depth > 8)
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) samples.push_back(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    else
      for (const std::uint8_t b : bytes) samples.push_back(b);
    result = std::move(samples);
  }
  std::filesystem::remove_all(dir);
  return result;
}

}  // namespace avno::hevc::testing
