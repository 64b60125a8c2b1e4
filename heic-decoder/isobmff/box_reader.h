#pragma once
// Box headers: splitting one byte range into its boxes, and the ftyp brand list.
// All functions are pure over the given bytes and safe on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "heic-decoder/isobmff/box_errors.h"
#include "heic-decoder/isobmff/four_cc.h"

namespace avno::isobmff {

using Bytes = std::span<const std::uint8_t>;

// One box header. `payload` borrows the input buffer; offsets are absolute.
struct BoxRecord {
  std::uint64_t size = 0;  // whole box, header included
  FourCc box_type;
  std::optional<std::array<std::uint8_t, 16>> extended_type;  // "uuid" boxes only
  std::uint8_t header_size = 8;
  Bytes payload;
  std::uint64_t offset = 0;
};

// The position of a walk over one range of boxes.
struct BoxCursor {
  Bytes range;
  std::size_t position = 0;
  std::uint64_t base_offset = 0;  // absolute offset of range[0]
  bool done = false;
};

// The next box of the range, advancing past it; nullopt at the end of the range. A failure
// marks the cursor done, so the walk ends after it.
std::expected<std::optional<BoxRecord>, BoxHeaderError> read_next_box(BoxCursor& cursor);

// Every box of the range in file order, or the first header failure (never a partial list).
std::expected<std::vector<BoxRecord>, BoxHeaderError> read_boxes(Bytes range, std::uint64_t base_offset);
// The same, for a box's payload.
std::expected<std::vector<BoxRecord>, BoxHeaderError> read_child_boxes(Bytes payload, std::uint64_t payload_offset);

// The brand area of an ftyp payload (bytes after the first eight) cut into four-byte brands;
// a trailing short group is dropped.
std::vector<FourCc> collect_compatible_brands(Bytes brand_area);

// The first box of `type` in `boxes`, or null.
const BoxRecord* find_first_box(std::span<const BoxRecord> boxes, FourCc type);

// Absolute offset of a record's first payload byte.
inline std::uint64_t payload_offset(const BoxRecord& box) { return box.offset + box.header_size; }

}  // namespace avno::isobmff
