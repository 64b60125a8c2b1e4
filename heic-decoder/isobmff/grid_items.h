#pragma once
// The HEVC primary image as one coded item or as a grid of coded tiles, auxiliary grid items,
// and the primary image's colour. Nothing is decoded: tiles come back with their shared
// configuration, colour, transforms and payload, under a limit on property links and two limits
// on the bytes a grid may hold. Pure functions apart from reads through the reader.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "heic-decoder/isobmff/item_payload.h"
#include "heic-decoder/isobmff/item_transforms.h"

namespace avno::isobmff {

struct GridDescriptor {
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
  std::uint16_t rows = 1;     // 1 to 256
  std::uint16_t columns = 1;  // 1 to 256
};

struct GridItemData {
  std::uint8_t construction_method = 0;
  GridDescriptor descriptor;
};

// Tile k sits in row k / columns, column k % columns. Shared parts are read-only.
struct GridTile {
  std::uint32_t tile_item_id = 0;
  std::uint8_t construction_method = 0;
  std::shared_ptr<const HevcDecoderConfiguration> hvcc;
  std::shared_ptr<const TileColour> colour;
  std::shared_ptr<const std::vector<ItemTransform>> transforms;
  std::shared_ptr<const std::vector<std::uint8_t>> payload;
};

struct ResolvedGrid {
  std::uint32_t item_id = 0;
  std::uint8_t construction_method = 0;  // of the grid item's own descriptor
  GridDescriptor descriptor;
  std::vector<std::uint32_t> tile_item_ids;  // dimg order, duplicates kept
  std::vector<GridTile> tiles;               // one per tile id
  std::optional<IccProfileData> icc;         // the grid item's last ICC colr
  std::optional<NclxColour> nclx;            // the grid item's last nclx colr
};

struct SingleCodedImage {
  std::uint32_t item_id = 0;
  std::uint8_t construction_method = 0;
  std::vector<std::uint8_t> payload;
};
using HeicPrimaryImage = std::variant<SingleCodedImage, ResolvedGrid>;

// The descriptor of a grid item, read from its data at `location`.
std::expected<GridItemData, HeicPayloadError> read_grid_descriptor(Bytes input, ItemDataReader* reader,
                                                                   Bytes meta_payload, std::uint64_t meta_offset,
                                                                   const ItemLocation& location);
std::expected<HeicPrimaryImage, HeicPayloadError> parse_grid_item(Bytes input, ItemDataReader* reader);
std::expected<std::vector<GridTile>, HeicPayloadError> resolve_grid_tiles(
    Bytes input, ItemDataReader* reader, Bytes meta_payload, std::uint64_t meta_offset, const ParsedMeta& meta,
    std::uint32_t grid_item_id, std::uint16_t rows, std::uint16_t columns, std::span<const std::uint32_t> tile_ids);
std::expected<ResolvedGrid, HeicPayloadError> resolve_auxiliary_item(Bytes input, ItemDataReader* reader,
                                                                     Bytes meta_payload, std::uint64_t meta_offset,
                                                                     const ParsedMeta& meta, std::uint32_t item_id,
                                                                     std::uint8_t construction_method,
                                                                     const GridDescriptor& descriptor);
// The primary image's ICC and nclx, completed from the first tile for a grid; none when nothing
// is known or the container cannot be read. Never fails.
std::optional<TileColour> parse_grid_properties(Bytes input);

}  // namespace avno::isobmff
