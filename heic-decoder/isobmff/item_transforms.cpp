/*
 * Turns property boxes into transforms, decoder configuration and colour, for the primary item and
 * for the tiles of a grid. The primary path decodes its associated properties directly, in order.
 * The tile path follows property links and goes through a `TilePropertyCache`, so a property
 * shared by many tiles is interpreted once and its result handed out again. Both paths use the
 * same small builders and refuse a second transform of the same type.
 */
#include "heic-decoder/isobmff/item_transforms.h"

#include <algorithm>
#include <limits>

namespace avno::isobmff {
namespace {

const FourCc kClap = FourCc::of("clap");
const FourCc kIrot = FourCc::of("irot");
const FourCc kImir = FourCc::of("imir");
// hvcC and colr matter only to the tile path; `parse_item_transforms` passes over them.
const FourCc kHvcc = FourCc::of("hvcC");
const FourCc kTransformsColr = FourCc::of("colr");

// Only the low two bits count, as quarter turns: 3 gives 270, and 5 gives 90 because the higher
// bits are dropped. Callers check for an empty payload before they read the byte.
ItemTransform rotation(std::uint8_t byte) {
  ItemTransform t;
  t.kind = TransformKind::Rotation;
  t.rotation_ccw_degrees = static_cast<std::uint16_t>((byte & 3u) * 90u);
  return t;
}
// The stored bit is inverted: 0 becomes `vertical_axis` 1 (left and right swap), 1 becomes 0 (top
// and bottom swap).
ItemTransform mirror(std::uint8_t byte) {
  ItemTransform t;
  t.kind = TransformKind::Mirror;
  t.vertical_axis = static_cast<std::uint8_t>(1u - (byte & 1u));
  return t;
}
ItemTransform clean_aperture(const CleanAperture& c) {
  ItemTransform t;
  t.kind = TransformKind::CleanAperture;
  t.clean_aperture = c;
  return t;
}
PayloadTooSmallAt empty_payload(const BoxRecord& box) { return {payload_offset(box), 0, 1}; }

// Clamps at the maximum, since a wrapped sum would make a huge total look small.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<std::uint64_t>::max() : s;
}

}  // namespace

// Properties of several containers are numbered through: if the first holds three, the first of
// the second has index 4 and sits at position 3 here. The pointers refer into `iprp`, which must
// outlive the list and keep its vectors unchanged.
std::vector<const BoxRecord*> flat_property_list(const ItemPropertiesBox& iprp) {
  std::vector<const BoxRecord*> all;
  for (const auto& container : iprp.containers)
    for (const auto& prop : container) all.push_back(&prop);
  return all;
}

std::expected<PrimaryTransforms, TransformError> parse_item_transforms(const ParsedMeta& meta) {
  const ResolvedPrimaryItem& p = meta.primary;
  PrimaryTransforms out{p.item_id, {}};
  std::vector<FourCc> taken;
  for (const AssociatedProperty& a : p.properties) {
    const BoxRecord& box = a.property;
    const FourCc t = box.box_type;
    ItemTransform record;
    if (t == kClap) {
      auto c = parse_clap(box);
      if (!c) return std::unexpected(TransformError{ImageCleanAperture{c.error()}});
      record = clean_aperture(*c);
    } else if (t == kIrot) {
      if (box.payload.empty()) return std::unexpected(TransformError{ImageRotation{IrotError{empty_payload(box)}}});
      record = rotation(box.payload[0]);
    } else if (t == kImir) {
      if (box.payload.empty()) return std::unexpected(TransformError{ImageMirror{ImirError{empty_payload(box)}}});
      record = mirror(box.payload[0]);
    } else {
      continue;
    }
    // The duplicate check follows decoding, so a malformed second clap is reported as a clap error
    // and not as a duplicate.
    if (std::find(taken.begin(), taken.end(), t) != taken.end())
      return std::unexpected(TransformError{DuplicateTransform{p.item_id, t}});
    taken.push_back(t);
    // A rotation of 0 degrees is kept here, whereas the tile path drops it.
    out.transforms.push_back(record);
  }
  return out;
}

std::expected<PrimaryTransforms, TransformError> parse_primary_transforms(Bytes input) {
  auto located = parse_primary_item(input);
  if (!located) return std::unexpected(from_meta_search<TransformError>(located.error()));
  return parse_item_transforms(located->meta);
}

namespace {

// The property at `box` interpreted once for the tiles, or the failure naming the tile.
std::expected<TilePropertyCache::Entry, HeicPayloadError> interpret(std::uint32_t grid, std::uint32_t tile,
                                                                    const BoxRecord& box) {
  const FourCc t = box.box_type;
  if (t == kHvcc) {
    auto c = parse_hvcc(box);
    if (!c) return std::unexpected(HeicPayloadError{GridTileCodecConfiguration{grid, tile, c.error()}});
    // Held by shared pointer so that tiles using this property share one configuration instead of
    // copying it.
    return std::make_shared<const HevcDecoderConfiguration>(std::move(*c));
  }
  if (t == kClap) {
    auto c = parse_clap(box);
    if (!c) return std::unexpected(HeicPayloadError{GridTileCleanAperture{grid, tile, c.error()}});
    return clean_aperture(*c);
  }
  if (t == kIrot) {
    if (box.payload.empty())
      return std::unexpected(HeicPayloadError{GridTileRotation{grid, tile, IrotError{empty_payload(box)}}});
    return rotation(box.payload[0]);
  }
  if (t == kImir) {
    if (box.payload.empty())
      return std::unexpected(HeicPayloadError{GridTileMirror{grid, tile, ImirError{empty_payload(box)}}});
    return mirror(box.payload[0]);
  }
  if (t == kTransformsColr) {
    auto c = parse_colr(box);
    if (!c) return std::unexpected(HeicPayloadError{GridTileColorInformation{grid, tile, c.error()}});
    return std::move(*c);
  }
  // A result, not a failure: it is cached too, so later links to this property end at the lookup.
  return TilePropertyCache::NotUsedByTiles{};
}

FourCc transform_type(const ItemTransform& t) {
  switch (t.kind) {
    case TransformKind::CleanAperture: return kClap;
    case TransformKind::Rotation: return kIrot;
    case TransformKind::Mirror: return kImir;
  }
  // Reached only if `kind` holds none of the enumerators.
  return kIrot;
}

// The indices in `key` must already be in `cache.properties` with colour information of the
// matching kind, or `at` and `std::get` throw. An empty key is valid and yields a colour with
// neither part.
std::shared_ptr<const TileColour> colour_for(const ColourKey& key, TilePropertyCache& cache) {
  if (auto it = cache.colours.find(key); it != cache.colours.end()) return it->second;
  auto colour = std::make_shared<TileColour>();
  if (key.nclx_index)
    colour->nclx = std::get<NclxColour>(std::get<ColourInformation>(cache.properties.at(*key.nclx_index)).kind);
  if (key.icc_index) {
    const auto& info = std::get<ColourInformation>(cache.properties.at(*key.icc_index));
    colour->icc = IccProfileData{info.colour_type, std::get<IccColour>(info.kind).icc_profile};
    // Counted when a new key is built, not per tile. The same 500-byte profile paired with two
    // different nclx indices is copied twice and adds 1000.
    cache.icc_bytes_total = saturating_add(cache.icc_bytes_total, colour->icc->bytes.size());
  }
  std::shared_ptr<const TileColour> shared = std::move(colour);
  cache.colours.emplace(key, shared);
  return shared;
}

}  // namespace

// The cache is keyed by property index alone, so calls sharing a cache must pass the same
// `properties` list. A failed interpretation is not stored, and its error names the tile that met
// it first.
std::expected<TileProperties, HeicPayloadError> resolve_grid_tile_properties(
    std::uint32_t grid_item_id, std::uint32_t tile_item_id, std::span<const PropertyLink> links,
    std::span<const BoxRecord* const> properties, TilePropertyCache& cache) {
  std::shared_ptr<const HevcDecoderConfiguration> hvcc;
  ColourKey key;
  std::vector<FourCc> taken;
  auto transforms = std::make_shared<std::vector<ItemTransform>>();
  for (const PropertyLink& link : links) {
    // Without this skip, 0 - 1u would wrap to a huge value and the link would be refused as out of
    // range. With three properties, index 3 reads slot 2 and index 4 fails.
    if (link.property_index == 0) continue;
    if (link.property_index - 1u >= properties.size())
      return std::unexpected(HeicPayloadError{
          GridTilePropertyIndexOutOfRange{grid_item_id, tile_item_id, link.property_index, properties.size()}});
    const BoxRecord& box = *properties[link.property_index - 1u];
    // Tested before the lookup, so a second hvcC link counts as a duplicate whatever its content,
    // even if it repeats the same index.
    if (box.box_type == kHvcc && hvcc)
      return std::unexpected(HeicPayloadError{DuplicateGridTileCodecConfiguration{grid_item_id, tile_item_id}});
    auto it = cache.properties.find(link.property_index);
    if (it == cache.properties.end()) {
      auto entry = interpret(grid_item_id, tile_item_id, box);
      if (!entry) return std::unexpected(entry.error());
      it = cache.properties.emplace(link.property_index, std::move(*entry)).first;
    }
    const TilePropertyCache::Entry& entry = it->second;
    // Colour links may repeat, unlike hvcC and transforms: the last one of each kind wins, and one
    // nclx and one ICC can stand side by side.
    if (const auto* config = std::get_if<std::shared_ptr<const HevcDecoderConfiguration>>(&entry)) {
      hvcc = *config;
    } else if (const auto* colour = std::get_if<ColourInformation>(&entry)) {
      (is_icc(*colour) ? key.icc_index : key.nclx_index) = link.property_index;
    } else if (const auto* t = std::get_if<ItemTransform>(&entry)) {
      const FourCc type = transform_type(*t);
      if (std::find(taken.begin(), taken.end(), type) != taken.end())
        return std::unexpected(HeicPayloadError{DuplicateGridTileTransform{grid_item_id, tile_item_id, type}});
      // Recorded before the zero turn is dropped, so a rotation of 0 followed by one of 90 still
      // fails as a duplicate.
      taken.push_back(type);
      const bool no_turn = t->kind == TransformKind::Rotation && t->rotation_ccw_degrees % 360 == 0;
      if (!no_turn) transforms->push_back(*t);
    }
  }
  auto colour = colour_for(key, cache);
  // Only the decoder configuration is mandatory; a tile without colour or transforms gets empty
  // ones, not null pointers.
  if (!hvcc) return std::unexpected(HeicPayloadError{MissingGridTileCodecConfiguration{grid_item_id, tile_item_id}});
  return TileProperties{std::move(hvcc), std::move(colour), std::move(transforms)};
}

}  // namespace avno::isobmff
