/*
 * Builds a complete PNG in memory and writes it to disk in one call. The gradient's raw rows are
 * compressed by zlib, then put_chunk wraps header, pixels and end marker in the order PNG
 * requires.
 */
#include "assistant/llm/testing/png_fixture.h"

#include <zlib.h>

#include <fstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace avno::llm::testing {
namespace {

// Most significant byte first, as PNG requires: 64 becomes 00 00 00 40.
void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, while the CRC covers the type and the data, which is why those
// two are joined first.
void put_chunk(std::string& out, std::string_view type, const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type) + data;
  out += body;
  put_u32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::expected<void, std::string> write_tiny_png(const std::filesystem::path& path, uint32_t width,
                                                uint32_t height) {
  std::vector<unsigned char> rows;
  for (uint32_t y = 0; y < height; ++y) {
    // Every row starts with its filter byte, so a 64 x 48 image takes 48 * (1 + 64 * 3) = 9264
    // bytes before compression.
    rows.push_back(0);  // filter: none
    for (uint32_t x = 0; x < width; ++x) {
      rows.push_back(static_cast<unsigned char>(x * 255 / width));
      rows.push_back(static_cast<unsigned char>(y * 255 / height));
      rows.push_back(128);
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, rows.data(),
               static_cast<uLong>(rows.size())) != Z_OK) {
    return std::unexpected(fmt::format("cannot compress the image for {}", path.string()));
  }
  // compress() has replaced the worst-case bound in `packed_size` with the real length, so the
  // unused tail is cut off.
  packed.resize(packed_size);
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  // The explicit length keeps the three zero bytes, since a plain literal would end at the first
  // of them.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  if (!out) return std::unexpected(fmt::format("cannot write {}", path.string()));
  return {};
}

}  // namespace avno::llm::testing
