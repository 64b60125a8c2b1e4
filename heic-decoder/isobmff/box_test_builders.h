#pragma once
// Byte builders for box fixtures in tests: precise, including malformed sizes and counts.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace avno::isobmff::testing {

using Buf = std::vector<std::uint8_t>;

// Appends big-endian values and raw bytes.
struct W {
  Buf b;
  W& u8(std::uint64_t v) { b.push_back(static_cast<std::uint8_t>(v)); return *this; }
  W& u16(std::uint64_t v) { return u8(v >> 8).u8(v); }
  W& u32(std::uint64_t v) { return u16(v >> 16).u16(v); }
  W& u64(std::uint64_t v) { return u32(v >> 32).u32(v); }
  W& be(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) u8(v >> (8 * i));
    return *this;
  }
  W& str(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  W& cstr(std::string_view s) { return str(s).u8(0); }
  W& raw(const Buf& x) { b.insert(b.end(), x.begin(), x.end()); return *this; }
  operator Buf() const { return b; }
};

Buf cat(std::initializer_list<Buf> parts);
// A box with a 32-bit size header.
Buf box(std::string_view type, const Buf& payload);
// A full box: version, 24-bit flags, then `payload`.
Buf full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, const Buf& payload);

// Item-table pieces.
Buf pitm(std::uint32_t item_id);                                          // version 0
Buf infe(std::uint32_t item_id, std::string_view type, std::uint8_t version = 2);
Buf iinf(std::initializer_list<Buf> entries);                             // version 0
// Version 1 iloc with 4-byte offsets/lengths, no base offset; one extent per item.
struct Loc { std::uint32_t item_id; std::uint64_t offset; std::uint64_t length; };
Buf iloc(std::initializer_list<Loc> items);
// Version 0 ipma without the wide flag: (item, [(index | 0x80 when essential)...]).
struct Assoc { std::uint32_t item_id; std::vector<std::uint8_t> links; };
Buf ipma(std::initializer_list<Assoc> entries);
Buf ipco(std::initializer_list<Buf> properties);
Buf iprp(std::initializer_list<Buf> children);
// Version 0 iref child: from, then the to-ids.
Buf ref(std::string_view type, std::uint16_t from, std::initializer_list<std::uint16_t> to);
Buf iref(std::initializer_list<Buf> refs);
// Version 1 iloc with 8-byte offsets, lengths and base offsets, any number of extents.
struct Extent { std::uint64_t offset; std::uint64_t length; };
struct LocEntry {
  std::uint32_t item_id;
  std::uint8_t construction_method = 0;
  std::uint64_t base_offset = 0;
  std::vector<Extent> extents;
  std::uint16_t data_reference_index = 0;
};
Buf iloc_full(const std::vector<LocEntry>& items);
// A whole file: ftyp "heic", then `top` boxes in order.
Buf heif_file(std::initializer_list<Buf> top);
// A version 0 meta box around `children` (an hdlr is not added).
Buf meta(std::initializer_list<Buf> children);
// Property payloads that parse: an hvcC with no NAL arrays, an ispe, an nclx colr, an ICC colr.
Buf hvcc_box();
Buf ispe_box(std::uint32_t width, std::uint32_t height);
Buf nclx_box(std::uint16_t primaries, std::uint16_t transfer, std::uint16_t matrix, bool full_range);
Buf icc_box(const Buf& profile, std::string_view type = "prof");

// A distinct property box (payload = its tag byte) to follow through associations.
Buf prop(std::string_view type, std::uint8_t tag);

}  // namespace avno::isobmff::testing
