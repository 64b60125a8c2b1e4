/*
 * Resolves a HEIC primary item, or an auxiliary grid, into coded payloads and properties without
 * decoding them. parse_grid_item locates the primary item, returns a coded item directly, or reads
 * the grid descriptor and hands the tile ids to resolve_grid_tiles. That function joins item info,
 * locations and property links by item id, and shares parsed properties and payloads between tiles
 * while checking byte totals. parse_grid_properties is a separate path for colour alone, which
 * turns failures into missing values instead of errors.
 */
#include "heic-decoder/isobmff/grid_items.h"

#include <algorithm>
#include <limits>
#include <map>

#include "heic-decoder/isobmff/byte_reader.h"

namespace avno::isobmff {
namespace {

constexpr std::uint64_t kItemsMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMinGridBudget = 134217728;  // 128 MiB

// Sums stick at the maximum instead of wrapping, so a huge total still compares as over a limit.
std::uint64_t items_saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? kItemsMax : s;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  return __builtin_mul_overflow(a, b, &s) ? kItemsMax : s;
}

bool is_hevc_type(const FourCc& t) { return t == FourCc::of("hvc1") || t == FourCc::of("hev1"); }

std::expected<GridDescriptor, HeicPayloadError> descriptor_from(std::uint32_t item_id,
                                                                std::span<const std::uint8_t> data) {
  // Size is checked before version, so a 7-byte descriptor of version 1 is reported as truncated.
  // Both checks also guard the indexing below.
  if (data.size() < 8) return std::unexpected(HeicPayloadError{GridDescriptorTooSmall{item_id, data.size(), 8}});
  if (data[0] != 0) return std::unexpected(HeicPayloadError{UnsupportedGridDescriptorVersion{item_id, data[0]}});
  // Bit 0 of the flags selects 32-bit output dimensions, which raises the minimum from 8 to 12
  // bytes.
  const bool wide = (data[1] & 1u) != 0;
  if (wide && data.size() < 12)
    return std::unexpected(HeicPayloadError{GridDescriptorTooSmall{item_id, data.size(), 12}});
  // Reading starts after version, flags and the two count bytes; width must be read before height
  // because the reader advances.
  ByteReader r(data, 0, 4);
  GridDescriptor d;
  // Counts are stored minus one: 0 means 1 and 255 means 256, which is why the field is wider than
  // a byte.
  d.rows = static_cast<std::uint16_t>(data[2] + 1u);
  d.columns = static_cast<std::uint16_t>(data[3] + 1u);
  d.output_width = wide ? r.u32() : r.u16();
  d.output_height = wide ? r.u32() : r.u16();
  return d;
}

// The first entry of `list` per item id, by a member pointer to the id.
template <class T>
std::map<std::uint32_t, const T*> first_by_id(const std::vector<T>& list) {
  std::map<std::uint32_t, const T*> out;
  // emplace leaves an existing key alone, so the first entry wins when an id is repeated. The map
  // points into `list`, which must outlive it and stay unmodified.
  for (const T& x : list) out.emplace(x.item_ID, &x);
  return out;
}

// Each tile's links, from every ipma entry naming it, under the link limit.
std::expected<std::map<std::uint32_t, std::vector<PropertyLink>>, HeicPayloadError> tile_links(
    const ItemPropertiesBox& iprp, std::uint32_t grid_item_id, std::span<const std::uint32_t> tile_ids) {
  std::map<std::uint32_t, std::vector<PropertyLink>> out;
  // Every requested id gets a list, even with no ipma entry, so the later at(id) finds a key. A
  // tile id repeated in the grid has one list and its links count once.
  for (std::uint32_t id : tile_ids) out.emplace(id, std::vector<PropertyLink>{});
  std::uint64_t total = 0;
  for (const auto& ipma : iprp.associations)
    for (const auto& entry : ipma.entries) {
      auto it = out.find(entry.item_ID);
      if (it == out.end()) continue;
      // The total is checked before copying, which bounds the memory taken by links. It counts
      // links as stored, including those with index 0.
      total += entry.associations.size();
      if (total > kMaxGridTileAssociations)
        return std::unexpected(HeicPayloadError{GridTileAssociationCountTooLarge{grid_item_id, total}});
      it->second.insert(it->second.end(), entry.associations.begin(), entry.associations.end());
    }
  return out;
}

// One tile item's bytes, held by shared pointer so that repeated tiles refer to the same buffer.
struct FetchedPayload {
  std::uint8_t construction_method = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
};

}  // namespace

// Reads the descriptor alone, leaving tiles untouched; its result supplies the construction method
// and descriptor that resolve_auxiliary_item takes.
std::expected<GridItemData, HeicPayloadError> read_grid_descriptor(Bytes input, ItemDataReader* reader,
                                                                   Bytes meta_payload, std::uint64_t meta_offset,
                                                                   const ItemLocation& location) {
  auto data = extract_item_payload(input, reader, meta_payload, meta_offset, location, location.item_ID);
  if (!data) return std::unexpected(data.error());
  auto d = descriptor_from(location.item_ID, data->data);
  if (!d) return std::unexpected(d.error());
  return GridItemData{data->construction_method, *d};
}

std::expected<std::vector<GridTile>, HeicPayloadError> resolve_grid_tiles(
    Bytes input, ItemDataReader* reader, Bytes meta_payload, std::uint64_t meta_offset, const ParsedMeta& meta,
    std::uint32_t grid_item_id, std::uint16_t rows, std::uint16_t columns, std::span<const std::uint32_t> tile_ids) {
  // Widened before multiplying; the largest descriptor gives 256 x 256 = 65536 tiles.
  const std::uint64_t expected = std::uint64_t{rows} * columns;
  if (tile_ids.size() != expected)
    return std::unexpected(
        HeicPayloadError{GridTileCountMismatch{grid_item_id, rows, columns, expected, tile_ids.size()}});
  // The flat list, the maps and the tile results are built from `meta`, whose boxes must stay
  // alive during the call.
  const std::vector<const BoxRecord*> properties = flat_property_list(meta.item_properties);
  const auto infos = first_by_id(meta.item_info.entries);
  const auto locations = first_by_id(meta.item_locations.items);
  auto links = tile_links(meta.item_properties, grid_item_id, tile_ids);
  if (!links) return std::unexpected(links.error());

  // The idat payload is looked up once here and passed to each extraction, rather than searched
  // for again per tile.
  std::optional<Bytes> idat;
  const bool any_idat_tile = std::any_of(tile_ids.begin(), tile_ids.end(), [&](std::uint32_t id) {
    auto it = locations.find(id);
    return it != locations.end() && it->second->construction_method == 1;
  });
  // The meta children are parsed again just when a tile uses construction method 1, so grids
  // stored elsewhere in the file do not depend on this step.
  if (any_idat_tile) {
    auto children = read_child_boxes(meta_payload, meta_offset);
    if (!children) return std::unexpected(HeicPayloadError{MetaChildBoxes{children.error()}});
    if (const BoxRecord* box = find_first_box(*children, FourCc::of("idat"))) idat = box->payload;
  }

  // With a reader, its length is the file size, because `input` may then be a shorter view.
  const std::uint64_t file_length = reader ? reader->length() : input.size();
  const std::uint64_t l4 = saturating_mul(file_length, 4);
  // Two limits apply. For a 1000-byte file l4 is 4000, while the budget is raised to 134217728, so
  // a small file may repeat a tile many times but may not expand into many distinct buffers.
  const std::uint64_t budget = std::max(l4, kMinGridBudget);

  // The cache works across tiles by property, while `resolved` and `fetched` work by item id and
  // make a repeated tile cheap.
  TilePropertyCache cache;
  std::map<std::uint32_t, TileProperties> resolved;
  std::map<std::uint32_t, FetchedPayload> fetched;
  std::uint64_t running = 0, distinct = 0;
  std::vector<GridTile> tiles;
  tiles.reserve(tile_ids.size());
  // The checks run in a fixed order per tile: item info, type, properties, location, payload,
  // budgets. The first failing step of the first failing tile decides the error that callers see.
  for (std::uint32_t id : tile_ids) {
    auto info = infos.find(id);
    if (info == infos.end()) return std::unexpected(HeicPayloadError{MissingGridTileItemInfo{grid_item_id, id}});
    const auto& type = info->second->item_type;
    if (!type) return std::unexpected(HeicPayloadError{MissingGridTileItemType{grid_item_id, id}});
    if (!is_hevc_type(*type))
      return std::unexpected(HeicPayloadError{UnexpectedGridTileItemType{grid_item_id, id, *type}});

    auto props = resolved.find(id);
    if (props == resolved.end()) {
      // Links are resolved against the shared cache, so tiles naming the same property indices get
      // the same parsed objects.
      auto r = resolve_grid_tile_properties(grid_item_id, id, links->at(id), properties, cache);
      if (!r) return std::unexpected(r.error());
      props = resolved.emplace(id, std::move(*r)).first;
    }

    auto payload = fetched.find(id);
    if (payload == fetched.end()) {
      auto loc = locations.find(id);
      if (loc == locations.end())
        return std::unexpected(HeicPayloadError{MissingGridTileLocation{grid_item_id, id}});
      auto data = extract_item_payload(input, reader, meta_payload, meta_offset, *loc->second, id, idat);
      if (!data) return std::unexpected(data.error());
      FetchedPayload f{data->construction_method,
                       std::make_shared<const std::vector<std::uint8_t>>(std::move(data->data))};
      // Counted once per item id. Two ids whose extents cover the same bytes still count twice,
      // since each holds its own copy.
      distinct = items_saturating_add(distinct, f.data->size());
      payload = fetched.emplace(id, std::move(f)).first;
    }

    const std::uint64_t length = payload->second.data->size();
    // Unlike `distinct`, this grows for every occurrence of a tile, repeats included.
    if (__builtin_add_overflow(running, length, &running))
      return std::unexpected(HeicPayloadError{PayloadTooLarge{grid_item_id, kItemsMax}});
    // The ICC copies in the cache count towards both totals, since they stay in memory with the
    // tiles.
    const std::uint64_t held = items_saturating_add(running, cache.icc_bytes_total);
    if (held > budget) return std::unexpected(HeicPayloadError{PayloadTooLarge{grid_item_id, held}});
    // For eight distinct tiles that each span almost the whole file, four still fit in l4 and the
    // fifth fails. The error carries the accumulated total and the grid's id, not the tile's.
    const std::uint64_t kept = items_saturating_add(cache.icc_bytes_total, distinct);
    if (kept > l4) return std::unexpected(HeicPayloadError{PayloadTooLarge{grid_item_id, kept}});

    const TileProperties& p = props->second;
    // Copies shared pointers, not bytes, so the tiles stay valid after the cache and maps are
    // gone.
    tiles.push_back(GridTile{id, payload->second.construction_method, p.hvcc, p.colour, p.transforms,
                             payload->second.data});
  }
  return tiles;
}

namespace {

// The last ICC and nclx colr of an item's properties; a broken colr is a failure.
struct ItemColour {
  std::optional<IccProfileData> icc;
  std::optional<NclxColour> nclx;
  // The two kinds are kept independently: a later colr replaces an earlier one of its own kind and
  // leaves the other in place.
  void take(const ColourInformation& c) {
    if (is_icc(c))
      icc = IccProfileData{c.colour_type, std::get<IccColour>(c.kind).icc_profile};
    else
      nclx = std::get<NclxColour>(c.kind);
  }
};

}  // namespace

// The box structure is parsed from `input`, while the reader goes to payload extraction and the
// file length. A missing type, an unsupported type and a failed read each return their own error.
std::expected<HeicPrimaryImage, HeicPayloadError> parse_grid_item(Bytes input, ItemDataReader* reader) {
  auto located = parse_primary_item(input);
  if (!located) return std::unexpected(from_meta_search<HeicPayloadError>(located.error()));
  const ParsedMeta& meta = located->meta;
  const ResolvedPrimaryItem& p = meta.primary;
  if (!p.info.item_type) return std::unexpected(HeicPayloadError{MissingPrimaryItemType{p.item_id}});
  const FourCc type = *p.info.item_type;
  // A coded item needs no descriptor or tile references, so it returns before any grid step.
  if (is_hevc_type(type)) {
    auto data = extract_item_payload(input, reader, located->payload, located->payload_offset, p.location, p.item_id);
    if (!data) return std::unexpected(data.error());
    return SingleCodedImage{p.item_id, data->construction_method, std::move(data->data)};
  }
  if (type != FourCc::of("grid")) return std::unexpected(HeicPayloadError{UnexpectedPrimaryItemType{p.item_id, type}});

  auto data = extract_item_payload(input, reader, located->payload, located->payload_offset, p.location, p.item_id);
  if (!data) return std::unexpected(data.error());
  auto descriptor = descriptor_from(p.item_id, data->data);
  if (!descriptor) return std::unexpected(descriptor.error());
  ItemColour colour;
  for (const AssociatedProperty& a : p.properties) {
    if (a.property.box_type != FourCc::of("colr")) continue;
    auto c = parse_colr(a.property);
    // A broken colr fails the whole grid here, and does so before the tile references are
    // examined.
    if (!c) return std::unexpected(HeicPayloadError{GridColorInformation{p.item_id, c.error()}});
    colour.take(*c);
  }
  auto ids = require_grid_tile_ids(p.references, p.item_id);
  if (!ids) return std::unexpected(HeicPayloadError{ids.error()});
  auto tiles = resolve_grid_tiles(input, reader, located->payload, located->payload_offset, meta, p.item_id,
                                  descriptor->rows, descriptor->columns, *ids);
  if (!tiles) return std::unexpected(tiles.error());
  // The ids are moved out last because resolve_grid_tiles reads them through a span.
  return ResolvedGrid{p.item_id,        data->construction_method, *descriptor,         std::move(*ids),
                      std::move(*tiles), std::move(colour.icc),    colour.nclx};
}

std::expected<ResolvedGrid, HeicPayloadError> resolve_auxiliary_item(Bytes input, ItemDataReader* reader,
                                                                     Bytes meta_payload, std::uint64_t meta_offset,
                                                                     const ParsedMeta& meta, std::uint32_t item_id,
                                                                     std::uint8_t construction_method,
                                                                     const GridDescriptor& descriptor) {
  // The caller supplies descriptor and construction method, so this adds just the references and
  // tiles. The grid's own colour is left empty.
  std::vector<std::uint32_t> ids = collect_referenced_item_ids(meta.item_references, item_id);
  if (ids.empty()) return std::unexpected(HeicPayloadError{MissingGridTileReferences{item_id}});
  auto tiles = resolve_grid_tiles(input, reader, meta_payload, meta_offset, meta, item_id, descriptor.rows,
                                  descriptor.columns, ids);
  if (!tiles) return std::unexpected(tiles.error());
  return ResolvedGrid{item_id, construction_method, descriptor, std::move(ids), std::move(*tiles), {}, {}};
}

namespace {

bool unspecified(const NclxColour& n) {
  // All three codes must be 2 and the range full; 2/2/2 with limited range counts as specified and
  // is kept.
  return n.colour_primaries == 2 && n.transfer_characteristics == 2 && n.matrix_coefficients == 2 &&
         n.full_range_flag;
}

std::optional<TileColour> colour_or_none(std::optional<IccProfileData> icc, std::optional<NclxColour> nclx) {
  if (!icc && !nclx) return std::nullopt;
  return TileColour{std::move(icc), nclx};
}

// The colour of the grid's first tile, or none when it cannot be resolved.
std::optional<TileColour> first_tile_colour(const ParsedMeta& meta) {
  const ResolvedPrimaryItem& p = meta.primary;
  auto ref = std::find_if(p.references.begin(), p.references.end(),
                          [](const ItemTypeReference& r) { return r.reference_type == FourCc::of("dimg"); });
  if (ref == p.references.end()) return std::nullopt;
  const std::uint32_t tile = ref->to_item_IDs.front();
  // A grid of one tile id is enough here, so the link limit applies to the first tile's links
  // alone.
  auto links = tile_links(meta.item_properties, p.item_id, std::span<const std::uint32_t>(&tile, 1));
  if (!links) return std::nullopt;
  // A private cache suffices for one tile; the colour is returned by value, so it does not depend
  // on the cache.
  TilePropertyCache cache;
  auto props = resolve_grid_tile_properties(p.item_id, tile, links->at(tile),
                                            flat_property_list(meta.item_properties), cache);
  if (!props) return std::nullopt;
  return *props->colour;
}

}  // namespace

std::optional<TileColour> parse_grid_properties(Bytes input) {
  auto located = parse_primary_item(input);
  if (!located) return std::nullopt;
  const ParsedMeta& meta = located->meta;
  const ResolvedPrimaryItem& p = meta.primary;
  ItemColour own;
  for (const AssociatedProperty& a : p.properties) {
    if (a.property.box_type != FourCc::of("colr")) continue;
    // A colr that fails to parse is skipped here, where parse_grid_item would return an error.
    if (auto c = parse_colr(a.property)) own.take(*c);
  }
  if (!p.info.item_type) return colour_or_none(std::move(own.icc), own.nclx);
  // An item that is not a grid has no tile to consult, so its nclx is returned even when
  // unspecified.
  if (*p.info.item_type != FourCc::of("grid")) {
    if (own.nclx) return TileColour{std::move(own.icc), own.nclx};
    return colour_or_none(std::move(own.icc), std::nullopt);
  }
  // With both parts known the tile lookup is skipped, so a broken tile cannot affect the result.
  if (own.icc && own.nclx && !unspecified(*own.nclx)) return TileColour{std::move(own.icc), own.nclx};

  const std::optional<TileColour> tile = first_tile_colour(meta);
  std::optional<NclxColour> nclx;
  // The grid's own value comes first, then the tile's. If both are unspecified the nclx is
  // dropped: own 2/2/2 with tile 1/13/6 gives 1/13/6.
  if (own.nclx && !unspecified(*own.nclx))
    nclx = own.nclx;
  else if (tile && tile->nclx && !unspecified(*tile->nclx))
    nclx = tile->nclx;
  // Chosen separately from the nclx, so an ICC profile from the grid can be paired with an nclx
  // from its tile.
  std::optional<IccProfileData> icc = own.icc ? std::move(own.icc) : tile ? tile->icc : std::nullopt;
  return colour_or_none(std::move(icc), nclx);
}

}  // namespace avno::isobmff
