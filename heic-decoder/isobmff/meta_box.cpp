/*
 * Splits the payload of a meta box into child boxes, parses the item tables and joins them on the
 * id of the primary item. parse_meta_box drives the work: four required boxes go through
 * parse_required, iref is read only when present, and the lookups by id follow. The first failure
 * ends the parse. Errors raised on the way hold file positions, which is why offsets travel along
 * with the payloads. The reference helpers at the end work on plain lists, so they serve both the
 * parse and callers holding its result.
 */
#include "heic-decoder/isobmff/meta_box.h"

#include <algorithm>

#include "heic-decoder/isobmff/byte_reader.h"

namespace avno::isobmff {
namespace {

const FourCc kDimg = FourCc::of("dimg");

// The item id takes 2 bytes in version 0 and 4 in version 1. A version 1 payload of 7 bytes leaves
// 3 after the header, so it fails with available 3 and required 4, reported at the id's own
// position, at + 4. Bytes after the id are ignored.
std::expected<PrimaryItemBox, PitmError> read_pitm(const BoxRecord& box) {
  const std::uint64_t at = payload_offset(box);
  ByteReader r(box.payload, at);
  if (r.remaining() < 4) return std::unexpected(PitmError{FullBoxError{at, box.payload.size()}});
  const std::uint32_t word = r.u32();
  // The top byte is the version and the low 24 bits are the flags: 0x01000002 gives version 1 and
  // flags 2.
  PrimaryItemBox out{static_cast<std::uint8_t>(word >> 24), word & 0xFFFFFFu, 0};
  if (out.version >= 2) return std::unexpected(PitmError{UnsupportedVersion{at, out.version}});
  const std::size_t width = out.version == 0 ? 2 : 4;
  if (r.remaining() < width)
    return std::unexpected(PitmError{PayloadTooSmallForItemId{at + 4, out.version, r.remaining(), width}});
  out.item_ID = static_cast<std::uint32_t>(r.read_be(width));
  return out;
}

// Every property of the primary item in association order, across all ipma boxes.
std::expected<std::vector<AssociatedProperty>, ResolvePrimaryItemError> associate_properties(
    const ItemPropertiesBox& iprp, std::uint32_t item_id, std::uint64_t iprp_offset) {
  // Property indices run on from one ipco container to the next: after a container of three, index
  // 4 is the first property of the second. The pointers refer into iprp and are used only during
  // this call.
  std::vector<const BoxRecord*> all;
  for (const auto& container : iprp.containers)
    for (const auto& prop : container) all.push_back(&prop);
  std::vector<AssociatedProperty> out;
  for (const auto& ipma : iprp.associations)
    for (const auto& entry : ipma.entries) {
      if (entry.item_ID != item_id) continue;
      for (const PropertyLink& link : entry.associations) {
        // Index 0 links to no property. It must be skipped before the subtraction below, where 0 -
        // 1u would wrap to the largest unsigned value and be reported as out of range.
        if (link.property_index == 0) continue;
        if (link.property_index - 1u >= all.size())
          return std::unexpected(ResolvePrimaryItemError{
              PropertyIndexOutOfRange{iprp_offset, item_id, link.property_index, all.size()}});
        out.push_back(AssociatedProperty{*all[link.property_index - 1u], link.property_index, link.essential});
      }
    }
  return out;
}

// Finds the first child of `type` and parses it into `out`; the failure otherwise.
template <class Parsed, class Parser>
std::optional<ResolvePrimaryItemError> parse_required(std::span<const BoxRecord> children, const char* type,
                                                      std::uint64_t meta_offset, Parser parser, Parsed& out,
                                                      std::uint64_t& found_at) {
  const BoxRecord* found = find_first_box(children, FourCc::of(type));
  if (!found) return ResolvePrimaryItemError{MissingRequiredBox{meta_offset, FourCc::of(type)}};
  auto parsed = parser(*found);
  if (!parsed) return ResolvePrimaryItemError{parsed.error()};
  // The outputs are written only on success. found_at lets a later lookup failure point at the box
  // whose table lacked the id.
  out = std::move(*parsed);
  found_at = found->offset;
  return std::nullopt;
}

}  // namespace

std::expected<ParsedMeta, ResolvePrimaryItemError> parse_meta_box(Bytes payload, std::uint32_t /*header_word*/,
                                                                  std::uint64_t offset) {
  auto children = read_boxes(payload, offset);
  if (!children) return std::unexpected(ResolvePrimaryItemError{children.error()});
  ParsedMeta meta;
  std::uint64_t pitm_offset = 0, iloc_offset = 0, iinf_offset = 0, iprp_offset = 0;
  // The order of these calls decides which error is reported when several boxes are absent or
  // broken: an empty payload names pitm.
  if (auto e = parse_required(*children, "pitm", offset, read_pitm, meta.primary_item, pitm_offset))
    return std::unexpected(*e);
  if (auto e = parse_required(*children, "iloc", offset, parse_item_location_box, meta.item_locations, iloc_offset))
    return std::unexpected(*e);
  if (auto e = parse_required(*children, "iinf", offset, parse_item_info_box, meta.item_info, iinf_offset))
    return std::unexpected(*e);
  if (auto e = parse_required(*children, "iprp", offset, parse_item_properties_box, meta.item_properties, iprp_offset))
    return std::unexpected(*e);
  // An absent iref is accepted and leaves item_references empty, but a malformed one fails the
  // whole parse.
  if (const BoxRecord* iref = find_first_box(*children, FourCc::of("iref"))) {
    auto refs = parse_item_reference_box(*iref);
    if (!refs) return std::unexpected(ResolvePrimaryItemError{refs.error()});
    meta.item_references = std::move(*refs);
  }

  const std::uint32_t id = meta.primary_item.item_ID;
  meta.primary.item_id = id;
  const auto& entries = meta.item_info.entries;
  // If the id occurs more than once in the table, the first entry wins.
  auto info = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.item_ID == id; });
  if (info == entries.end())
    return std::unexpected(ResolvePrimaryItemError{PrimaryItemMissingFromItemInfo{iinf_offset, id}});
  meta.primary.info = *info;
  const auto& items = meta.item_locations.items;
  auto loc = std::find_if(items.begin(), items.end(), [&](const auto& l) { return l.item_ID == id; });
  if (loc == items.end())
    return std::unexpected(ResolvePrimaryItemError{PrimaryItemMissingFromLocations{iloc_offset, id}});
  meta.primary.location = *loc;
  if (meta.item_references) meta.primary.references = collect_reference_entries(meta.item_references->references, id);
  auto props = associate_properties(meta.item_properties, id, iprp_offset);
  if (!props) return std::unexpected(props.error());
  meta.primary.properties = std::move(*props);
  return meta;
}

std::vector<ItemTypeReference> collect_reference_entries(std::span<const ItemTypeReference> refs,
                                                         std::uint32_t item_id) {
  std::vector<ItemTypeReference> out;
  for (const auto& r : refs)
    if (r.from_item_ID == item_id) out.push_back(r);
  return out;
}

std::vector<std::uint32_t> collect_grid_tile_ids(std::span<const ItemTypeReference> refs) {
  std::vector<std::uint32_t> out;
  for (const auto& r : refs)
    if (r.reference_type == kDimg) out.insert(out.end(), r.to_item_IDs.begin(), r.to_item_IDs.end());
  return out;
}

std::vector<std::uint32_t> collect_referenced_item_ids(const std::optional<ItemReferenceBox>& iref,
                                                       std::uint32_t item_id) {
  if (!iref) return {};
  // The filtered vector is a temporary that lives until the end of this statement, so the span
  // passed on stays valid while the ids are copied out.
  return collect_grid_tile_ids(collect_reference_entries(iref->references, item_id));
}

std::expected<std::vector<std::uint32_t>, MissingGridTileReferences> require_grid_tile_ids(
    std::span<const ItemTypeReference> refs, std::uint32_t item_id) {
  auto ids = collect_grid_tile_ids(refs);
  // `refs` must already be limited to the item: from_item_ID is not checked here, and `item_id`
  // only fills the error.
  if (ids.empty()) return std::unexpected(MissingGridTileReferences{item_id});
  return ids;
}

}  // namespace avno::isobmff
