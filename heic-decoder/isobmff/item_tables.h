#pragma once
// The item tables of a meta box: location (iloc), information (iinf/infe), properties
// (iprp/ipco/ipma) and references (iref). Each parser is a pure function of its box bytes;
// lists are reserved only after their declared counts were shown to fit what remains.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "heic-decoder/isobmff/box_errors.h"
#include "heic-decoder/isobmff/box_reader.h"
#include "heic-decoder/isobmff/byte_reader.h"

namespace avno::isobmff {

struct PrimaryItemBox {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  std::uint32_t item_ID = 0;
};

struct ItemInfoEntry {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  std::uint32_t item_ID = 0;
  std::uint16_t item_protection_index = 0;
  std::optional<FourCc> item_type;
  std::string item_name;  // bytes as stored, no encoding checked
  std::optional<std::string> content_type;
  std::optional<std::string> content_encoding;
  std::optional<std::string> item_uri_type;
  bool hidden = false;
};

struct ItemInfoBox {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  std::uint32_t entry_count = 0;
  std::vector<ItemInfoEntry> entries;
};

// Values as stored: base_offset is not added and construction_method is not interpreted here.
struct ItemExtent {
  std::uint64_t extent_index = 0;
  std::uint64_t extent_offset = 0;
  std::uint64_t extent_length = 0;
};

struct ItemLocation {
  std::uint32_t item_ID = 0;
  std::uint8_t construction_method = 0;
  std::uint16_t data_reference_index = 0;
  std::uint64_t base_offset = 0;
  std::vector<ItemExtent> extents;
};

struct ItemLocationBox {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  std::uint8_t offset_size = 0;
  std::uint8_t length_size = 0;
  std::uint8_t base_offset_size = 0;
  std::uint8_t index_size = 0;
  std::vector<ItemLocation> items;
};

struct PropertyLink {
  std::uint16_t property_index = 0;  // 1-based into the iprp property list; 0 = none
  bool essential = false;
};

struct AssociationEntry {
  std::uint32_t item_ID = 0;
  std::vector<PropertyLink> associations;
};

struct ItemPropertyAssociationBox {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  std::uint32_t entry_count = 0;
  std::vector<AssociationEntry> entries;
};

struct ItemPropertiesBox {
  std::vector<std::vector<BoxRecord>> containers;  // one per ipco, properties unparsed
  std::vector<ItemPropertyAssociationBox> associations;
};

struct ItemTypeReference {
  FourCc reference_type;
  std::uint32_t from_item_ID = 0;
  std::vector<std::uint32_t> to_item_IDs;  // never empty
};

struct ItemReferenceBox {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  std::vector<ItemTypeReference> references;
};

// The most extents accepted over all items of one iloc box.
inline constexpr std::uint64_t kMaxIlocExtents = 65536;

std::expected<ItemLocationBox, IlocError> parse_item_location_box(const BoxRecord& box);
std::expected<ItemInfoBox, IinfError> parse_item_info_box(const BoxRecord& box);
std::expected<ItemInfoEntry, InfeError> parse_item_info_entry(Bytes payload, std::uint64_t payload_offset);
std::expected<ItemPropertiesBox, IprpError> parse_item_properties_box(const BoxRecord& box);
std::expected<ItemPropertyAssociationBox, IpmaError> parse_item_property_association(Bytes payload, std::uint64_t payload_offset);
std::expected<ItemReferenceBox, IrefError> parse_item_reference_box(const BoxRecord& box);

// A field of 0, 4 or 8 bytes (0 reads nothing and yields 0); other sizes fail with
// UnsupportedFieldSize (BaseOffset), too few bytes with PayloadTooSmall ("base_offset").
std::expected<std::uint64_t, IlocError> read_sized_field(ByteReader& reader, std::uint8_t size);

// Bytes up to the next zero (skipping it), or all that remain; never fails.
std::string read_c_string(ByteReader& reader);

}  // namespace avno::isobmff
