/*
 * Builds box fixtures from the inside out: a builder writes its fields big-endian through W and
 * returns an owned buffer, which becomes payload of the enclosing box, up to heif_file. Sizes and
 * counts come from the arguments, so children must be complete before their parent is built.
 */
#include "heic-decoder/isobmff/box_test_builders.h"

namespace avno::isobmff::testing {

Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Buf box(std::string_view type, const Buf& payload) {
  // The size counts its own 4 bytes and the type, so a 6-byte payload gives 14. The type is
  // written as passed and needs exactly four characters.
  return W{}.u32(8 + payload.size()).str(type).raw(payload);
}

Buf full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, const Buf& payload) {
  return box(type, W{}.u8(version).be(flags, 3).raw(payload));
}

Buf pitm(std::uint32_t item_id) { return full_box("pitm", 0, 0, W{}.u16(item_id)); }

Buf infe(std::uint32_t item_id, std::string_view type, std::uint8_t version) {
  W w;
  // Version 3 widens the id to 4 bytes. The zero is the protection index, and the last byte ends
  // an empty item name.
  w.be(item_id, version == 3 ? 4 : 2).u16(0).str(type).cstr("");
  return full_box("infe", version, 0, w);
}

Buf iinf(std::initializer_list<Buf> entries) {
  W w;
  w.u16(entries.size());
  for (const auto& e : entries) w.raw(e);
  return full_box("iinf", 0, 0, w);
}

Buf iloc(std::initializer_list<Loc> items) {
  W w;
  // 0x44 declares 4-byte offsets and lengths, 0x00 no base offset or extent index, so the items
  // below carry neither.
  w.u8(0x44).u8(0x00).u16(items.size());
  for (const auto& it : items) w.u16(it.item_id).u16(0).u16(0).u16(1).u32(it.offset).u32(it.length);
  return full_box("iloc", 1, 0, w);
}

Buf ipma(std::initializer_list<Assoc> entries) {
  W w;
  w.u32(entries.size());
  for (const auto& e : entries) {
    w.u16(e.item_id).u8(e.links.size());
    for (auto l : e.links) w.u8(l);
  }
  return full_box("ipma", 0, 0, w);
}

Buf ipco(std::initializer_list<Buf> properties) { return box("ipco", cat(properties)); }
Buf iprp(std::initializer_list<Buf> children) { return box("iprp", cat(children)); }

Buf ref(std::string_view type, std::uint16_t from, std::initializer_list<std::uint16_t> to) {
  W w;
  w.u16(from).u16(to.size());
  for (auto t : to) w.u16(t);
  return box(type, w);
}

Buf iref(std::initializer_list<Buf> refs) { return full_box("iref", 0, 0, cat(refs)); }

Buf iloc_full(const std::vector<LocEntry>& items) {
  W w;
  // Offset, length and base offset sizes are 8 each, with no extent index; the writes below must
  // match.
  w.u8(0x88).u8(0x80).u16(items.size());
  for (const auto& it : items) {
    w.u16(it.item_id).u16(it.construction_method).u16(it.data_reference_index).u64(it.base_offset);
    w.u16(it.extents.size());
    for (const auto& e : it.extents) w.u64(e.offset).u64(e.length);
  }
  return full_box("iloc", 1, 0, w);
}

Buf heif_file(std::initializer_list<Buf> top) {
  // This box takes 24 bytes, so the first box of `top` has its payload at file offset 32, which
  // tests use as a fixed position.
  Buf out = box("ftyp", W{}.str("heic").u32(0).str("mif1").str("heic"));
  for (const auto& b : top) out.insert(out.end(), b.begin(), b.end());
  return out;
}

Buf meta(std::initializer_list<Buf> children) { return full_box("meta", 0, 0, cat(children)); }

Buf hvcc_box() {
  return box("hvcC", W{}.u8(1).u8(0x01).u32(0x60000000).u8(0xB0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(90)
                         .u16(0xF000).u8(0xFC).u8(0xFD).u8(0xF8).u8(0xF8).u16(0).u8(0x0F).u8(0));
}
Buf ispe_box(std::uint32_t width, std::uint32_t height) { return full_box("ispe", 0, 0, W{}.u32(width).u32(height)); }
Buf nclx_box(std::uint16_t primaries, std::uint16_t transfer, std::uint16_t matrix, bool full_range) {
  return box("colr", W{}.str("nclx").u16(primaries).u16(transfer).u16(matrix).u8(full_range ? 0x80 : 0));
}
Buf icc_box(const Buf& profile, std::string_view type) { return box("colr", W{}.str(type).raw(profile)); }

Buf prop(std::string_view type, std::uint8_t tag) { return box(type, W{}.u8(tag)); }

}  // namespace avno::isobmff::testing
