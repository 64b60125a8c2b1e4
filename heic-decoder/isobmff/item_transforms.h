#pragma once
// Geometry and colour of items: the primary item's clean aperture, rotation and mirror in
// association order, and the properties of one grid tile resolved through a cache that the tiles
// of one grid share. The transform readers are pure; the cache belongs to its caller and is used
// by one thread, while the records it hands out are shared read-only (atomic counts).

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "heic-decoder/isobmff/primary_item.h"

namespace avno::isobmff {

enum class TransformKind : std::uint8_t { CleanAperture = 0, Rotation = 1, Mirror = 2 };

// One transform; only the data of its own kind is meaningful.
struct ItemTransform {
  TransformKind kind = TransformKind::Rotation;
  CleanAperture clean_aperture;
  std::uint16_t rotation_ccw_degrees = 0;  // 0, 90, 180 or 270, anticlockwise
  std::uint8_t vertical_axis = 0;          // 1: left and right swap; 0: top and bottom swap
};

struct PrimaryTransforms {
  std::uint32_t item_id = 0;
  std::vector<ItemTransform> transforms;  // association order, at most one of each kind
};

// An ICC profile copied out of a colr, with the colour type it came with.
struct IccProfileData {
  FourCc colour_type;  // "rICC" or "prof"
  std::vector<std::uint8_t> bytes;
};

struct TileColour {
  std::optional<IccProfileData> icc;
  std::optional<NclxColour> nclx;
};

struct TileProperties {
  std::shared_ptr<const HevcDecoderConfiguration> hvcc;
  std::shared_ptr<const TileColour> colour;
  std::shared_ptr<const std::vector<ItemTransform>> transforms;
};

// Which colr properties a tile ended up with (their 1-based property indices).
struct ColourKey {
  std::optional<std::uint16_t> nclx_index;
  std::optional<std::uint16_t> icc_index;
  friend bool operator==(const ColourKey&, const ColourKey&) = default;
};
struct ColourKeyHash {
  std::size_t operator()(const ColourKey& k) const {
    const std::size_t a = k.nclx_index ? *k.nclx_index + 1u : 0u;
    const std::size_t b = k.icc_index ? *k.icc_index + 1u : 0u;
    return (a << 17) ^ b;
  }
};

// One grid's interpreted properties. Entries are added, never replaced or removed.
struct TilePropertyCache {
  struct NotUsedByTiles {};
  using Entry = std::variant<std::shared_ptr<const HevcDecoderConfiguration>, ColourInformation, ItemTransform,
                             NotUsedByTiles>;
  std::map<std::uint16_t, Entry> properties;  // by property index
  std::unordered_map<ColourKey, std::shared_ptr<const TileColour>, ColourKeyHash> colours;
  std::uint64_t icc_bytes_total = 0;  // ICC bytes copied into colours, saturating
};

std::expected<PrimaryTransforms, TransformError> parse_item_transforms(const ParsedMeta& meta);
// parse_primary_item on the whole file, then parse_item_transforms.
std::expected<PrimaryTransforms, TransformError> parse_primary_transforms(Bytes input);

// The properties of tile `tile_item_id` of grid `grid_item_id` from its links (association
// order) into `properties` (every ipco child in file order).
std::expected<TileProperties, HeicPayloadError> resolve_grid_tile_properties(
    std::uint32_t grid_item_id, std::uint32_t tile_item_id, std::span<const PropertyLink> links,
    std::span<const BoxRecord* const> properties, TilePropertyCache& cache);

// Every property box of the item properties box, in file order, as property indices count them.
std::vector<const BoxRecord*> flat_property_list(const ItemPropertiesBox& iprp);

}  // namespace avno::isobmff
