/*
 * Decodes the item tables of a meta box (iloc, iinf with its infe entries, iprp with ipma and
 * ipco, iref) into plain structures. Versioned boxes have version and flags read first, because
 * the widths of later fields depend on them. A ByteReader moves forward through the payload and
 * supplies file offsets for the errors, while field turns a short payload into an error naming the
 * missing value. Item and entry counts are compared with the bytes or boxes present before vectors
 * are sized. The first failure ends a parse, and no partial table is returned.
 */
#include "heic-decoder/isobmff/item_tables.h"

#include <algorithm>

namespace avno::isobmff {
namespace {

struct FullBoxHeader {
  std::uint8_t version;
  std::uint32_t flags;
};

// Version and flags, or the FullBox failure for a payload under four bytes.
std::optional<FullBoxHeader> read_full_box(ByteReader& r) {
  if (r.remaining() < 4) return std::nullopt;
  // One big-endian word holds both: 0x02000001 gives version 2 and flags 1.
  const std::uint32_t word = r.u32();
  return FullBoxHeader{static_cast<std::uint8_t>(word >> 24), word & 0xFFFFFFu};
}

// A field of `width` bytes, or PayloadTooSmall naming it.
template <class Err>
std::expected<std::uint64_t, Err> field(ByteReader& r, std::size_t width, const char* context) {
  if (r.remaining() < width)
    return std::unexpected(Err{PayloadTooSmall{r.offset(), context, r.remaining(), width}});
  return r.read_be(width);
}

// Zero is valid: it means the field is absent from the box, and its value is then taken as 0.
bool valid_field_size(std::uint8_t s) { return s == 0 || s == 4 || s == 8; }

// Unpacks four 4-bit sizes; out.version must be set beforehand because in version 0 the last
// nibble is ignored. Bytes 0x44 0x40 give offset 4, length 4, base offset 4 and index 0.
std::expected<void, IlocError> read_size_descriptor(ByteReader& r, ItemLocationBox& out) {
  if (r.remaining() < 2)
    return std::unexpected(IlocError{PayloadTooSmall{r.offset(), "size descriptor", r.remaining(), 2}});
  const std::uint64_t at = r.offset();
  const std::uint8_t a = r.u8(), b = r.u8();
  out.offset_size = a >> 4;
  out.length_size = a & 0x0F;
  out.base_offset_size = b >> 4;
  out.index_size = out.version == 0 ? 0 : (b & 0x0F);
  const std::pair<SizeField, std::uint8_t> checks[] = {{SizeField::Offset, out.offset_size},
                                                       {SizeField::Length, out.length_size},
                                                       {SizeField::BaseOffset, out.base_offset_size},
                                                       {SizeField::Index, out.index_size}};
  for (const auto& [f, s] : checks)
    if (!valid_field_size(s)) return std::unexpected(IlocError{UnsupportedFieldSize{at, f, s}});
  return {};
}

// One item of an iloc box; `total_extents` runs over all items read so far.
std::expected<ItemLocation, IlocError> read_location(ByteReader& r, const ItemLocationBox& box,
                                                     std::uint64_t& total_extents) {
  ItemLocation item;
  const std::size_t id_width = box.version == 2 ? 4 : 2;
  auto id = field<IlocError>(r, id_width, "item_ID");
  if (!id) return std::unexpected(id.error());
  item.item_ID = static_cast<std::uint32_t>(*id);
  if (box.version >= 1) {
    auto cm = field<IlocError>(r, 2, "construction_method");
    if (!cm) return std::unexpected(cm.error());
    // The method is the low four bits of a 16-bit field; the upper twelve are dropped unchecked.
    item.construction_method = static_cast<std::uint8_t>(*cm & 0x0F);
  }
  auto dri = field<IlocError>(r, 2, "data_reference_index");
  if (!dri) return std::unexpected(dri.error());
  item.data_reference_index = static_cast<std::uint16_t>(*dri);
  auto base = read_sized_field(r, box.base_offset_size);
  if (!base) return std::unexpected(base.error());
  item.base_offset = *base;
  auto count = field<IlocError>(r, 2, "extent_count");
  if (!count) return std::unexpected(count.error());
  // The running total is tested before this item reserves or reads extents, so the cap limits the
  // box as a whole, not one item.
  total_extents += *count;
  if (total_extents > kMaxIlocExtents)
    return std::unexpected(IlocError{ExtentCountTooLarge{r.offset(), total_extents}});

  // The declared count is clamped to what the remaining bytes could hold: 65535 extents of 8 bytes
  // with 80 bytes left reserve 10. If all three sizes are 0 the division is skipped, and the loop
  // still adds count all-zero extents without consuming input, so the kMaxIlocExtents check above
  // is what limits them across the box.
  const std::size_t per_extent = std::size_t{box.index_size} + box.offset_size + box.length_size;
  item.extents.reserve(per_extent == 0 ? 0 : std::min<std::size_t>(*count, r.remaining() / per_extent));
  const std::pair<std::uint8_t, const char*> fields[] = {{box.index_size, "extent_index"},
                                                         {box.offset_size, "extent_offset"},
                                                         {box.length_size, "extent_length"}};
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::uint64_t values[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      if (fields[k].first == 0) continue;
      auto v = field<IlocError>(r, fields[k].first, fields[k].second);
      if (!v) return std::unexpected(v.error());
      values[k] = *v;
    }
    item.extents.push_back(ItemExtent{values[0], values[1], values[2]});
  }
  return item;
}

}  // namespace

// Reads a base offset whose width comes from the size descriptor. Width 0 consumes nothing and
// yields 0. The widths read_location passes were already validated, so the size error matters only
// to other callers.
std::expected<std::uint64_t, IlocError> read_sized_field(ByteReader& r, std::uint8_t size) {
  if (size == 0) return 0;
  if (size != 4 && size != 8)
    return std::unexpected(IlocError{UnsupportedFieldSize{r.offset(), SizeField::BaseOffset, size}});
  return field<IlocError>(r, size, "base_offset");
}

// Reads up to a zero byte and steps past it, so the next call starts on the following string: from
// 'a' 'b' 0 'c' it returns "ab" and consumes three bytes. A missing terminator is not an error:
// everything left becomes the string, and an exhausted reader gives an empty one.
std::string read_c_string(ByteReader& r) {
  const Bytes rest = r.rest();
  const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  const std::size_t n = static_cast<std::size_t>(zero - rest.begin());
  std::string s(rest.begin(), zero);
  r.take(zero == rest.end() ? n : n + 1);
  return s;
}

std::expected<ItemLocationBox, IlocError> parse_item_location_box(const BoxRecord& box) {
  if (box.box_type != FourCc::of("iloc"))
    return std::unexpected(IlocError{UnexpectedBoxType{box.offset, box.box_type}});
  ByteReader r(box.payload, payload_offset(box));
  auto fb = read_full_box(r);
  if (!fb) return std::unexpected(IlocError{FullBoxError{payload_offset(box), box.payload.size()}});
  if (fb->version > 2) return std::unexpected(IlocError{UnsupportedVersion{payload_offset(box), fb->version}});
  ItemLocationBox out;
  out.version = fb->version;
  out.flags = fb->flags;
  if (auto ok = read_size_descriptor(r, out); !ok) return std::unexpected(ok.error());
  auto count = field<IlocError>(r, out.version == 2 ? 4 : 2, "item_count");
  if (!count) return std::unexpected(count.error());

  // The least an item can take, with no extents: ID, construction method from version 1 on, data
  // reference index, base offset and extent count. Version 0 with a 4-byte base gives 2 + 0 + 2 +
  // 4 + 2 = 10, so 30 items need at least 300 bytes.
  const std::uint64_t smallest = (out.version == 2 ? 4 : 2) + (out.version >= 1 ? 2 : 0) + 2 +
                                 std::uint64_t{out.base_offset_size} + 2;
  // A 32-bit count times at most 18 cannot overflow 64 bits. Passing this test keeps the reserve
  // below in proportion to the payload.
  if (*count * smallest > r.remaining())
    return std::unexpected(IlocError{ItemCountTooLarge{r.offset(), static_cast<std::uint32_t>(*count), r.remaining()}});
  out.items.reserve(*count);
  std::uint64_t total_extents = 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto item = read_location(r, out, total_extents);
    if (!item) return std::unexpected(item.error());
    out.items.push_back(std::move(*item));
  }
  return out;
}

// Versions 0 and 1 hold an ID, a protection index and three strings; versions 2 and 3 add a
// four-byte type, which decides which strings follow the name.
std::expected<ItemInfoEntry, InfeError> parse_item_info_entry(Bytes payload, std::uint64_t payload_offset) {
  ByteReader r(payload, payload_offset);
  auto fb = read_full_box(r);
  if (!fb) return std::unexpected(InfeError{FullBoxError{payload_offset, payload.size()}});
  if (fb->version > 3) return std::unexpected(InfeError{UnsupportedVersion{payload_offset, fb->version}});
  ItemInfoEntry e;
  e.version = fb->version;
  e.flags = fb->flags;
  auto id = field<InfeError>(r, fb->version == 3 ? 4 : 2, "item_ID");
  if (!id) return std::unexpected(id.error());
  e.item_ID = static_cast<std::uint32_t>(*id);
  auto prot = field<InfeError>(r, 2, "item_protection_index");
  if (!prot) return std::unexpected(prot.error());
  e.item_protection_index = static_cast<std::uint16_t>(*prot);
  // item_type is not assigned on this path, so code that needs a type must test for it.
  if (fb->version <= 1) {
    e.item_name = read_c_string(r);
    e.content_type = read_c_string(r);
    e.content_encoding = read_c_string(r);
    return e;
  }
  auto type = field<InfeError>(r, 4, "item_type");
  if (!type) return std::unexpected(type.error());
  FourCc t;
  // Splits the big-endian value back into characters, highest byte first: 0x756E6369 becomes 'u'
  // 'n' 'c' 'i'.
  for (int i = 0; i < 4; ++i) t.bytes[i] = static_cast<std::uint8_t>(*type >> (24 - 8 * i));
  e.item_type = t;
  e.hidden = (fb->flags & 1u) != 0;
  e.item_name = read_c_string(r);
  if (t == FourCc::of("mime")) {
    e.content_type = read_c_string(r);
    e.content_encoding = read_c_string(r);
  } else if (t == FourCc::of("uri ")) {
    e.item_uri_type = read_c_string(r);
  }
  return e;
}

std::expected<ItemInfoBox, IinfError> parse_item_info_box(const BoxRecord& box) {
  if (box.box_type != FourCc::of("iinf"))
    return std::unexpected(IinfError{UnexpectedBoxType{box.offset, box.box_type}});
  ByteReader r(box.payload, payload_offset(box));
  auto fb = read_full_box(r);
  if (!fb) return std::unexpected(IinfError{FullBoxError{payload_offset(box), box.payload.size()}});
  ItemInfoBox out;
  out.version = fb->version;
  out.flags = fb->flags;
  auto count = field<IinfError>(r, fb->version == 0 ? 2 : 4, "item_count");
  if (!count) return std::unexpected(count.error());
  out.entry_count = static_cast<std::uint32_t>(*count);
  const std::uint64_t children_at = r.offset();
  auto children = read_boxes(r.rest(), children_at);
  if (!children) return std::unexpected(IinfError{children.error()});
  // The declared count is only cross-checked against the boxes found and does not size the vector.
  // Boxes of every type count here; a child that is not an infe then fails in the loop.
  if (children->size() != out.entry_count)
    return std::unexpected(IinfError{DeclaredEntryCountMismatch{children_at, out.entry_count, children->size()}});
  out.entries.reserve(children->size());
  for (const BoxRecord& child : *children) {
    if (child.box_type != FourCc::of("infe"))
      return std::unexpected(IinfError{UnexpectedEntryBoxType{child.offset, child.box_type}});
    auto entry = parse_item_info_entry(child.payload, payload_offset(child));
    if (!entry) return std::unexpected(IinfError{entry.error()});
    out.entries.push_back(std::move(*entry));
  }
  return out;
}

std::expected<ItemPropertyAssociationBox, IpmaError> parse_item_property_association(Bytes payload,
                                                                                     std::uint64_t payload_offset) {
  ByteReader r(payload, payload_offset);
  auto fb = read_full_box(r);
  if (!fb) return std::unexpected(IpmaError{FullBoxError{payload_offset, payload.size()}});
  if (fb->version > 1) return std::unexpected(IpmaError{UnsupportedVersion{payload_offset, fb->version}});
  auto count = field<IpmaError>(r, 4, "entry_count");
  if (!count) return std::unexpected(count.error());
  ItemPropertyAssociationBox out;
  out.version = fb->version;
  out.flags = fb->flags;
  out.entry_count = static_cast<std::uint32_t>(*count);
  // The smallest entry is an ID and a count byte: 3 bytes in version 0, 5 in version 1. Ten
  // version 0 entries thus need at least 30 bytes, and the product fits in 64 bits.
  if (*count * (fb->version == 1 ? 5u : 3u) > r.remaining())
    return std::unexpected(IpmaError{EntryCountTooLarge{r.offset(), out.entry_count}});
  out.entries.reserve(*count);
  const bool wide = (fb->flags & 1u) != 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    AssociationEntry entry;
    auto id = field<IpmaError>(r, fb->version == 1 ? 4 : 2, "item_ID");
    if (!id) return std::unexpected(id.error());
    entry.item_ID = static_cast<std::uint32_t>(*id);
    auto n = field<IpmaError>(r, 1, "association_count");
    if (!n) return std::unexpected(n.error());
    entry.associations.reserve(*n);
    for (std::uint64_t k = 0; k < *n; ++k) {
      auto a = field<IpmaError>(r, wide ? 2 : 1, "association");
      if (!a) return std::unexpected(a.error());
      // The top bit is the essential flag and the rest is the property index: narrow 0x83 and wide
      // 0x8003 both give index 3, essential.
      const std::uint64_t top = wide ? 0x8000u : 0x80u;
      entry.associations.push_back(PropertyLink{static_cast<std::uint16_t>(*a & (top - 1)), (*a & top) != 0});
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

// Accepts ipma and ipco children in any order and number, keeping each kind in file order; other
// children are ignored. Links are not resolved against the containers here, so an index may still
// point past the properties.
std::expected<ItemPropertiesBox, IprpError> parse_item_properties_box(const BoxRecord& box) {
  if (box.box_type != FourCc::of("iprp"))
    return std::unexpected(IprpError{UnexpectedBoxType{box.offset, box.box_type}});
  auto children = read_boxes(box.payload, payload_offset(box));
  if (!children) return std::unexpected(IprpError{children.error()});
  ItemPropertiesBox out;
  for (const BoxRecord& child : *children) {
    if (child.box_type == FourCc::of("ipma")) {
      auto ipma = parse_item_property_association(child.payload, payload_offset(child));
      if (!ipma) return std::unexpected(IprpError{ipma.error()});
      out.associations.push_back(std::move(*ipma));
    } else if (child.box_type == FourCc::of("ipco")) {
      auto props = read_boxes(child.payload, payload_offset(child));
      // The IpcoError wrapper separates a bad header inside ipco from one directly in iprp.
      if (!props) return std::unexpected(IprpError{IpcoError{props.error()}});
      out.containers.push_back(std::move(*props));
    }
  }
  return out;
}

namespace {
// Parses one reference box, whose box type is the kind of reference. id_width is 2 or 4, chosen by
// the iref version, and applies to source and target IDs alike; it must not be 0 because it is a
// divisor below.
std::expected<ItemTypeReference, IrefError> read_reference(const BoxRecord& child, std::size_t id_width) {
  ItemTypeReference ref;
  ref.reference_type = child.box_type;
  ByteReader r(child.payload, payload_offset(child));
  auto from = field<IrefError>(r, id_width, "from_item_ID");
  if (!from) return std::unexpected(from.error());
  ref.from_item_ID = static_cast<std::uint32_t>(*from);
  // Saved before the read so that an empty-list error points at the count itself.
  const std::uint64_t count_at = r.offset();
  auto count = field<IrefError>(r, 2, "reference_count");
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return std::unexpected(IrefError{EmptyReferenceList{count_at, child.box_type}});
  // A count of 1000 with 20 bytes left and 2-byte IDs reserves 10; the loop then fails at the
  // first missing ID.
  ref.to_item_IDs.reserve(std::min<std::size_t>(*count, r.remaining() / id_width));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto to = field<IrefError>(r, id_width, "to_item_ID");
    if (!to) return std::unexpected(to.error());
    ref.to_item_IDs.push_back(static_cast<std::uint32_t>(*to));
  }
  return ref;
}
}  // namespace

std::expected<ItemReferenceBox, IrefError> parse_item_reference_box(const BoxRecord& box) {
  if (box.box_type != FourCc::of("iref"))
    return std::unexpected(IrefError{UnexpectedBoxType{box.offset, box.box_type}});
  ByteReader r(box.payload, payload_offset(box));
  auto fb = read_full_box(r);
  if (!fb) return std::unexpected(IrefError{FullBoxError{payload_offset(box), box.payload.size()}});
  if (fb->version > 1) return std::unexpected(IrefError{UnsupportedVersion{payload_offset(box), fb->version}});
  auto children = read_boxes(r.rest(), r.offset());
  if (!children) return std::unexpected(IrefError{children.error()});
  ItemReferenceBox out;
  out.version = fb->version;
  out.flags = fb->flags;
  out.references.reserve(children->size());
  for (const BoxRecord& child : *children) {
    // The ID width has to be passed down, since read_reference sees only the child and not the
    // iref version.
    auto ref = read_reference(child, fb->version == 1 ? 4 : 2);
    if (!ref) return std::unexpected(ref.error());
    out.references.push_back(std::move(*ref));
  }
  return out;
}

}  // namespace avno::isobmff
