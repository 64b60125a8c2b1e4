/*
 * Splits a byte range into boxes by walking a cursor from header to header. Each header is
 * validated in full before its payload is sliced and the cursor moves, and list reading repeats
 * that step until the range ends or a header fails. Payloads are views into the input, so the
 * input must outlive the records.
 */
#include "heic-decoder/isobmff/box_reader.h"

#include <algorithm>

#include "heic-decoder/isobmff/byte_reader.h"

namespace avno::isobmff {

std::expected<std::optional<BoxRecord>, BoxHeaderError> read_next_box(BoxCursor& cursor) {
  // An empty optional inside a successful result means the end of the walk, which callers must
  // keep apart from an error.
  if (cursor.done || cursor.position >= cursor.range.size()) return std::optional<BoxRecord>{};
  ByteReader r(cursor.range, cursor.base_offset, cursor.position);
  const std::uint64_t offset = r.offset();
  const std::uint64_t available = r.remaining();
  auto fail = [&](auto e) -> std::expected<std::optional<BoxRecord>, BoxHeaderError> {
    cursor.done = true;
    return std::unexpected(BoxHeaderError{e});
  };
  if (available < 8) return fail(TruncatedHeader{offset, available});

  BoxRecord box;
  box.offset = offset;
  std::uint64_t size = r.u32();
  for (auto& b : box.box_type.bytes) b = r.u8();
  std::uint64_t header = 8;
  // Size 1 means the real size follows the type as 64 bits; size 0 means the box fills what is
  // left of this range.
  if (size == 1) {
    if (available < 16) return fail(TruncatedLargeSize{offset, available});
    size = r.u64();
    header = 16;
  } else if (size == 0) {
    size = available;
  }
  if (box.box_type == FourCc::of("uuid")) {
    if (available < header + 16) return fail(TruncatedUuid{offset, available});
    std::array<std::uint8_t, 16> ext{};
    for (auto& b : ext) b = r.u8();
    box.extended_type = ext;
    header += 16;
  }
  // This must precede the payload slice, where size - header would wrap around. It also guarantees
  // that the cursor advances.
  if (size < header) return fail(InvalidBoxSize{offset, size, static_cast<std::uint8_t>(header)});
  // Comparing with the remaining bytes avoids adding an untrusted 64-bit size to the position,
  // which could overflow.
  if (size > available) return fail(BoxOutOfBounds{offset, size, available});

  box.size = size;
  box.header_size = static_cast<std::uint8_t>(header);
  box.payload = cursor.range.subspan(cursor.position + header, size - header);
  cursor.position += size;
  return std::optional<BoxRecord>{box};
}

std::expected<std::vector<BoxRecord>, BoxHeaderError> read_boxes(Bytes range, std::uint64_t base_offset) {
  BoxCursor cursor{range, 0, base_offset, false};
  std::vector<BoxRecord> out;
  // Each box takes at least 8 bytes, so the walk ends within range.size() / 8 + 1 steps.
  while (true) {
    auto next = read_next_box(cursor);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    out.push_back(**next);
  }
  return out;
}

std::expected<std::vector<BoxRecord>, BoxHeaderError> read_child_boxes(Bytes payload, std::uint64_t payload_offset) {
  return read_boxes(payload, payload_offset);
}

std::vector<FourCc> collect_compatible_brands(Bytes brand_area) {
  std::vector<FourCc> brands;
  brands.reserve(brand_area.size() / 4);
  // i never passes the size, so the unsigned subtraction cannot wrap: 13 bytes give brands at 0, 4
  // and 8, then 13 - 12 = 1 stops.
  for (std::size_t i = 0; brand_area.size() - i >= 4; i += 4) {
    FourCc c;
    std::copy_n(brand_area.begin() + static_cast<std::ptrdiff_t>(i), 4, c.bytes.begin());
    brands.push_back(c);
  }
  return brands;
}

// The result points into the caller's storage and is valid only as long as that storage; with
// duplicates the earliest wins.
const BoxRecord* find_first_box(std::span<const BoxRecord> boxes, FourCc type) {
  auto it = std::find_if(boxes.begin(), boxes.end(), [&](const BoxRecord& b) { return b.box_type == type; });
  return it == boxes.end() ? nullptr : &*it;
}

}  // namespace avno::isobmff
