// The Orientation tag of a file's EXIF data, found in the file's own container: a PNG eXIf chunk,
// a WebP EXIF chunk, or (for JPEG and anything else) wherever libexif finds an APP1 or an
// "Exif" header in the bytes.
#include <libexif/exif-data.h>

#include <cstring>
#include <optional>
#include <span>

#include "libs/image/decode.h"

namespace avno::image {
namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// The payload of the first eXIf chunk; chunks are walked by their lengths, and a length that
// runs past the end stops the walk.
std::optional<std::span<const std::uint8_t>> png_exif(std::span<const std::uint8_t> f) {
  std::size_t at = sizeof kPngSignature;
  while (f.size() - at >= 12) {
    const std::uint64_t length = be32(f.data() + at);
    if (length > f.size() - at - 12) return std::nullopt;
    const std::uint8_t* type = f.data() + at + 4;
    if (std::memcmp(type, "eXIf", 4) == 0) return f.subspan(at + 8, length);
    if (std::memcmp(type, "IEND", 4) == 0) return std::nullopt;
    at += 12 + length;
  }
  return std::nullopt;
}

// The payload of the first EXIF chunk of a RIFF WebP file (chunks are padded to even sizes).
std::optional<std::span<const std::uint8_t>> webp_exif(std::span<const std::uint8_t> f) {
  std::size_t at = 12;
  while (f.size() - at >= 8) {
    const std::uint64_t size = le32(f.data() + at + 4);
    if (size > f.size() - at - 8) return std::nullopt;
    if (std::memcmp(f.data() + at, "EXIF", 4) == 0) return f.subspan(at + 8, size);
    at += 8 + size + (size & 1);
    if (at > f.size()) return std::nullopt;
  }
  return std::nullopt;
}

// The EXIF data libexif reads from `bytes`: a JPEG, or a block that starts with "Exif\0\0".
std::optional<int> orientation_of(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) return std::nullopt;
  ExifData* data = exif_data_new_from_data(bytes.data(), static_cast<unsigned int>(bytes.size()));
  if (data == nullptr) return std::nullopt;
  std::optional<int> result;
  if (ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
      e != nullptr && e->components >= 1 && e->data != nullptr) {
    const ExifByteOrder order = exif_data_get_byte_order(data);
    long v = -1;
    if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) v = exif_get_short(e->data, order);
    if (e->format == EXIF_FORMAT_LONG && e->size >= 4) v = exif_get_long(e->data, order);
    if (e->format == EXIF_FORMAT_BYTE && e->size >= 1) v = e->data[0];
    if (v >= 1 && v <= 8) result = static_cast<int>(v);
  }
  exif_data_unref(data);
  return result;
}

// A chunk's TIFF block (some writers keep the "Exif\0\0" header in front of it) as libexif
// wants it.
std::optional<int> orientation_of_block(std::span<const std::uint8_t> block) {
  if (block.size() >= sizeof kExifHeader && std::memcmp(block.data(), kExifHeader, sizeof kExifHeader) == 0)
    return orientation_of(block);
  Bytes framed(kExifHeader, kExifHeader + sizeof kExifHeader);
  framed.insert(framed.end(), block.begin(), block.end());
  return orientation_of(framed);
}

}  // namespace

std::optional<int> read_exif_orientation(std::span<const std::uint8_t> file) {
  if (file.size() >= sizeof kPngSignature && std::memcmp(file.data(), kPngSignature, sizeof kPngSignature) == 0) {
    const auto block = png_exif(file);
    return block ? orientation_of_block(*block) : std::nullopt;
  }
  if (file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 && std::memcmp(file.data() + 8, "WEBP", 4) == 0) {
    const auto block = webp_exif(file);
    return block ? orientation_of_block(*block) : std::nullopt;
  }
  return orientation_of(file);
}

}  // namespace avno::image
