#pragma once
// The meta box resolved into its primary item, and the reference helpers the image assembly
// uses on it. Pure functions; a ParsedMeta borrows the input buffer through its BoxRecords and
// must not outlive it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "heic-decoder/isobmff/box_errors.h"
#include "heic-decoder/isobmff/box_reader.h"
#include "heic-decoder/isobmff/item_tables.h"

namespace avno::isobmff {

struct AssociatedProperty {
  BoxRecord property;
  std::uint16_t property_index = 0;  // 1-based, as written in the ipma box
  bool essential = false;
};

struct ResolvedPrimaryItem {
  std::uint32_t item_id = 0;
  ItemInfoEntry info;
  ItemLocation location;
  std::vector<AssociatedProperty> properties;   // association order; repeats kept
  std::vector<ItemTypeReference> references;    // those from the primary item, file order
};

struct ParsedMeta {
  PrimaryItemBox primary_item;
  ItemLocationBox item_locations;
  ItemInfoBox item_info;
  ItemPropertiesBox item_properties;
  std::optional<ItemReferenceBox> item_references;
  ResolvedPrimaryItem primary;
};

// Parses the meta payload after its four-byte full-box header (`header_word` is that header,
// passed along unread) whose first byte is at absolute `offset`, and resolves the primary item.
std::expected<ParsedMeta, ResolvePrimaryItemError> parse_meta_box(Bytes payload, std::uint32_t header_word,
                                                                  std::uint64_t offset);

// Copies of the references whose from_item_ID is `item_id`, in list order.
std::vector<ItemTypeReference> collect_reference_entries(std::span<const ItemTypeReference> refs,
                                                         std::uint32_t item_id);
// The to_item_IDs of every "dimg" reference, concatenated in list order.
std::vector<std::uint32_t> collect_grid_tile_ids(std::span<const ItemTypeReference> refs);
// The to_item_IDs of every "dimg" reference from `item_id`, duplicates kept; empty without iref.
std::vector<std::uint32_t> collect_referenced_item_ids(const std::optional<ItemReferenceBox>& iref,
                                                       std::uint32_t item_id);
// The grid tile ids of a primary grid item, or MissingGridTileReferences when it has none.
std::expected<std::vector<std::uint32_t>, MissingGridTileReferences> require_grid_tile_ids(
    std::span<const ItemTypeReference> refs, std::uint32_t item_id);

}  // namespace avno::isobmff
