// The component definition and uncompressed frame configuration properties.

#include <algorithm>

#include "heic-decoder/isobmff/byte_reader.h"
#include "heic-decoder/isobmff/item_tables.h"
#include "heic-decoder/isobmff/property_boxes.h"

namespace avno::isobmff {
namespace {

// Reads one big-endian field of width bytes, checking the length before the read. On failure the
// reader has not moved, so the error gives the offset where the field should start, along with the
// bytes left and the bytes needed. Err must be constructible from PayloadTooSmall, which lets cmpd
// and uncC share this.
template <class Err>
std::expected<std::uint64_t, Err> uncompressed_field(ByteReader& r, std::size_t width, const char* context) {
  if (r.remaining() < width)
    return std::unexpected(Err{PayloadTooSmall{r.offset(), context, r.remaining(), width}});
  return r.read_be(width);
}

constexpr std::string_view kVersion1Profiles[] = {"rgb3", "rgba", "abgr", "v308", "v408", "v410", "v210",
                                                  "y210", "yuv1", "yuv2", "yu22", "yv22", "yvyu", "2vuy",
                                                  "vyuy", "i420", "yv20", "nv12", "nv21"};

// Compares all four bytes, so case matters. A new version 1 profile needs no more than an entry in
// the table above.
bool known_version1_profile(const FourCc& p) {
  return std::any_of(std::begin(kVersion1Profiles), std::end(kVersion1Profiles),
                     [&](std::string_view s) { return FourCc::of(s) == p; });
}

// Declares var as a std::expected in the enclosing scope and returns early on failure, so the
// value is read as *var. It relies on a reader called r and on a function returning UnccError. As
// it expands to two statements, it can't be the body of an if without braces.
#define TRY_FIELD(var, width, context)                      \
  auto var = uncompressed_field<UnccError>(r, width, context);           \
  if (!var) return std::unexpected(var.error())

// Takes five bytes per component: two for the index and one each for depth, format and alignment.
std::expected<UncompressedComponent, UnccError> read_component(ByteReader& r) {
  TRY_FIELD(index, 2, "component_index");
  TRY_FIELD(depth, 1, "component_bit_depth_minus_one");
  // Taken before the read, since reading moves the offset past the byte that an error must point
  // to.
  const std::uint64_t format_at = r.offset();
  TRY_FIELD(format, 1, "component_format");
  // Checked before the alignment byte is read, so a bad format is reported even when the payload
  // ends right after it.
  if (*format > 3)
    return std::unexpected(UnccError{InvalidComponentFormat{format_at, static_cast<std::uint8_t>(*format)}});
  TRY_FIELD(align, 1, "component_align_size");
  // The stored depth is one less than the real one: 7 means 8 bits. 255 means 256, which is why
  // the result needs 16 bits.
  return UncompressedComponent{static_cast<std::uint16_t>(*index), static_cast<std::uint16_t>(*depth + 1),
                               static_cast<std::uint8_t>(*format), static_cast<std::uint8_t>(*align)};
}

// Sampling, interleave, block and size fields after the components.
std::expected<void, UnccError> read_layout(ByteReader& r, UncompressedFrameConfig& c) {
  // Start of a 24-byte block: four single bytes, then five 32-bit fields. Error offsets are
  // counted from here, so the column count is at q + 16 and the row count at q + 20; a change of
  // field order must adjust them.
  const std::uint64_t q = r.offset();
  TRY_FIELD(sampling, 1, "sampling_type");
  if (*sampling > 3) return std::unexpected(UnccError{InvalidSamplingType{q, static_cast<std::uint8_t>(*sampling)}});
  TRY_FIELD(interleave, 1, "interleave_type");
  if (*interleave > 5)
    return std::unexpected(UnccError{InvalidInterleaveType{q + 1, static_cast<std::uint8_t>(*interleave)}});
  TRY_FIELD(block, 1, "block_size");
  TRY_FIELD(flags, 1, "flags");
  TRY_FIELD(pixel, 4, "pixel_size");
  TRY_FIELD(row, 4, "row_align_size");
  TRY_FIELD(tile, 4, "tile_align_size");
  TRY_FIELD(cols, 4, "num_tile_cols_minus_one");
  TRY_FIELD(rows, 4, "num_tile_rows_minus_one");
  // The real count is one more and must fit 32 bits: 0xFFFFFFFE gives 4294967295, but 0xFFFFFFFF
  // would become 0 in the cast below. Both counts are read first, so a payload too short for the
  // rows is reported before a bad column count.
  if (*cols == 0xFFFFFFFFu) return std::unexpected(UnccError{InvalidTileCount{q + 16, "column", 0xFFFFFFFFu}});
  if (*rows == 0xFFFFFFFFu) return std::unexpected(UnccError{InvalidTileCount{q + 20, "row", 0xFFFFFFFFu}});
  // c is written only from here on, after every check has passed.
  c.sampling_type = static_cast<std::uint8_t>(*sampling);
  c.interleave_type = static_cast<std::uint8_t>(*interleave);
  c.block_size = static_cast<std::uint8_t>(*block);
  // The five flags use the top bits, and the low three are ignored. 0xA8 is 0x80 + 0x20 + 0x08,
  // which sets components_little_endian, block_little_endian and pad_unknown.
  c.components_little_endian = (*flags & 0x80) != 0;
  c.block_pad_lsb = (*flags & 0x40) != 0;
  c.block_little_endian = (*flags & 0x20) != 0;
  c.block_reversed = (*flags & 0x10) != 0;
  c.pad_unknown = (*flags & 0x08) != 0;
  c.pixel_size = static_cast<std::uint32_t>(*pixel);
  c.row_align_size = static_cast<std::uint32_t>(*row);
  c.tile_align_size = static_cast<std::uint32_t>(*tile);
  // The addition is done in 64 bits, so it can't wrap before the cast.
  c.num_tile_cols = static_cast<std::uint32_t>(*cols + 1);
  c.num_tile_rows = static_cast<std::uint32_t>(*rows + 1);
  return {};
}
#undef TRY_FIELD

}  // namespace

// The count comes first in the payload, with no version or flags word ahead of it. Bytes after the
// last component are ignored.
std::expected<ComponentDefinitionList, CmpdError> parse_cmpd(const BoxRecord& box) {
  if (box.box_type != FourCc::of("cmpd")) return std::unexpected(CmpdError{UnexpectedBoxType{box.offset, box.box_type}});
  ByteReader r(box.payload, payload_offset(box));
  auto count = uncompressed_field<CmpdError>(r, 4, "component_count");
  if (!count) return std::unexpected(count.error());
  ComponentDefinitionList out;  // grown per component: the count alone reserves nothing
  // The count may be as large as 4294967295, but each turn needs two more bytes, so the payload's
  // length bounds the loop.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto type = uncompressed_field<CmpdError>(r, 2, "component_type");
    if (!type) return std::unexpected(type.error());
    ComponentTypeEntry e{static_cast<std::uint16_t>(*type), std::nullopt};
    // Types from 0x8000 up are followed by a URI string. If its terminator is missing, the rest of
    // the payload is the URI; with nothing left it is an empty string, which differs from the
    // nullopt of lower types.
    if (*type >= 0x8000) e.component_type_uri = read_c_string(r);
    out.components.push_back(std::move(e));
  }
  return out;
}

// Version 1 ends after the profile, version 0 goes on with components and layout, and anything
// higher is refused.
std::expected<UncompressedFrameConfig, UnccError> parse_uncc(const BoxRecord& box) {
  if (box.box_type != FourCc::of("uncC")) return std::unexpected(UnccError{UnexpectedBoxType{box.offset, box.box_type}});
  const std::uint64_t at = payload_offset(box);
  const std::size_t n = box.payload.size();
  // Both length checks precede the version check, so a 7-byte payload of version 5 fails for its
  // profile, not its version. They also cover the unchecked u32 and u8 reads below, which use
  // exactly 8 bytes.
  if (n < 4) return std::unexpected(UnccError{FullBoxError{at, n}});
  if (n < 8) return std::unexpected(UnccError{PayloadTooSmall{at + 4, "profile", n - 4, 4}});
  ByteReader r(box.payload, at);
  const std::uint32_t word = r.u32();
  UncompressedFrameConfig c;
  c.version = static_cast<std::uint8_t>(word >> 24);
  c.flags = word & 0xFFFFFFu;
  for (auto& b : c.profile.bytes) b = r.u8();
  if (c.version == 1) {
    if (!known_version1_profile(c.profile)) return std::unexpected(UnccError{UnknownVersion1Profile{at + 4, c.profile}});
    // Components stay empty and the layout fields keep their defaults, such as one tile column;
    // the profile alone describes the format.
    return c;
  }
  if (c.version >= 2) return std::unexpected(UnccError{UnsupportedVersion{at, c.version}});
  auto count = uncompressed_field<UnccError>(r, 4, "component_count");
  if (!count) return std::unexpected(count.error());
  // A count of zero is accepted, but the layout must still follow.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto comp = read_component(r);
    if (!comp) return std::unexpected(comp.error());
    c.components.push_back(*comp);
  }
  if (auto ok = read_layout(r, c); !ok) return std::unexpected(ok.error());
  return c;
}

}  // namespace avno::isobmff
