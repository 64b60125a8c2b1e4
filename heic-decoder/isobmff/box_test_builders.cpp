#include "heic-decoder/isobmff/box_test_builders.h"

namespace avno::isobmff::testing {

Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Buf box(std::string_view type, const Buf& payload) {
  return W{}.u32(8 + payload.size()).str(type).raw(payload);
}

Buf full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, const Buf& payload) {
  return box(type, W{}.u8(version).be(flags, 3).raw(payload));
}

Buf pitm(std::uint32_t item_id) { return full_box("pitm", 0, 0, W{}.u16(item_id)); }

Buf infe(std::uint32_t item_id, std::string_view type, std::uint8_t version) {
  W w;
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

Buf prop(std::string_view type, std::uint8_t tag) { return box(type, W{}.u8(tag)); }

}  // namespace avno::isobmff::testing
