/*
 * Tests transforms, grid resolution, colour merging and the property cache on files assembled in
 * memory. with_props makes a one-item file for property tests, and grid_file turns a GridSpec into
 * a full grid file whose tile bytes sit at known offsets. Tests change one part of a spec, parse
 * the result and compare either shared pointers or the exact error message. Offsets in the
 * expected messages follow from the box sizes, so changing a builder's layout changes them too.
 */
#include "heic-decoder/isobmff/grid_items.h"

#include <gtest/gtest.h>

#include "heic-decoder/isobmff/box_test_builders.h"

namespace avno::isobmff {
namespace {
using namespace avno::isobmff::testing;

// Reduces any result to one string, so success and failure cases can share the same comparison.
template <class R>
std::string items_failure(const R& r) {
  return r.has_value() ? "ok" : message(r.error());
}

// --- transforms -------------------------------------------------------------------------------

Buf with_props(std::initializer_list<Buf> properties) {
  std::vector<std::uint8_t> links;
  // Property indices start at 1, and the essential bit stays clear. Item 1 has an empty extent
  // because these tests need no payload.
  for (std::uint8_t i = 1; i <= properties.size(); ++i) links.push_back(i);
  return heif_file({meta({pitm(1), iloc({{1, 0, 0}}), iinf({infe(1, "hvc1")}), iprp({ipco(properties), ipma({{1, links}})})})});
}

// Renders each transform as a word followed by a space, so one string comparison checks kind,
// value and order.
std::string transforms(const Buf& file) {
  auto r = parse_primary_transforms(file);
  if (!r) return message(r.error());
  std::string out;
  for (const ItemTransform& t : r->transforms) {
    if (t.kind == TransformKind::Rotation) out += "rot" + std::to_string(t.rotation_ccw_degrees) + " ";
    if (t.kind == TransformKind::Mirror) out += "mir" + std::to_string(t.vertical_axis) + " ";
    if (t.kind == TransformKind::CleanAperture) out += "clap" + std::to_string(t.clean_aperture.clean_aperture_width_num) + " ";
  }
  return out;
}

// Four fractions in order: width 3/width_den, height 2/1, then both offsets 0/1. Passing 0 breaks
// the first denominator.
Buf clap(std::uint32_t width_den) { return box("clap", W{}.u32(3).u32(width_den).u32(2).u32(1).u32(0).u32(1).u32(0).u32(1)); }

TEST(ItemTransforms, PrimaryTransformsInAssociationOrder) {
  // These cases also fix the bit handling: 0xFF keeps its low two bits, 3 x 90 = 270, and imir
  // reports axis 1 when its low bit is clear, as in 0 and 0xFE.
  EXPECT_EQ(transforms(with_props({prop("irot", 1), prop("imir", 0)})), "rot90 mir1 ");
  EXPECT_EQ(transforms(with_props({prop("imir", 1), prop("irot", 0xFF)})), "mir0 rot270 ");
  EXPECT_EQ(transforms(with_props({prop("imir", 0xFE), prop("irot", 0), clap(1)})), "mir1 rot0 clap3 ");
  EXPECT_EQ(transforms(with_props({prop("irot", 1), prop("irot", 2)})), "primary item_ID 1 has multiple irot properties");
  // The offset is the empty payload's position: ftyp 24, meta header 12, pitm 14, iloc 32, iinf
  // 35, two container headers 16, the first irot 9 and the second's header 8 make 150.
  EXPECT_EQ(transforms(with_props({prop("irot", 1), box("irot", {})})),
            "irot payload too small at offset 150 (available: 0 bytes, required: 1)");
  // The clap payload starts at 141, and the denominator follows the 4-byte numerator.
  EXPECT_EQ(transforms(with_props({clap(0)})), "clap field clean_aperture_width_den has zero denominator at offset 145");
  EXPECT_EQ(transforms(heif_file({})), "required top-level meta box is missing");
}

// --- grids --------------------------------------------------------------------------------------

// Grid item 1 of `rows` x `cols` over tiles; item data lives in idat (the descriptor) and in a
// free box at file offset 32 (the tiles, 4 bytes each: tile k at 32 + 4k).
struct GridSpec {
  std::uint8_t rows = 1, cols = 2;
  // Ids of the referenced tiles, in grid order. grid_file defines items 2 to 9, so any other id is
  // a dangling reference.
  std::vector<std::uint16_t> tiles{2, 3};
  // These become property indices 1 (hvcC), 2 (a 10-byte ICC) and 3 (nclx), which `assoc` refers
  // to.
  std::vector<Buf> properties{hvcc_box(), icc_box(Buf(10, 7)), nclx_box(1, 13, 6, true)};
  std::vector<Assoc> assoc{{2, {1, 2}}, {3, {1, 2}}};
  std::string tile_type = "hvc1";
  // The third and fourth bytes are rows and columns minus one, here 1 x 2. The parser takes the
  // layout from these bytes, so a test for another layout must replace them.
  Buf descriptor = W{}.u8(0).u8(0).u8(0).u8(1).u16(64).u16(32);
  std::vector<Buf> grid_props;  // linked to item 1 after the tile properties
  // Includes the 8-byte box header, leaving 56 bytes of payload; the eight tiles use the first 32.
  std::size_t free_size = 64;
  std::string ref_type = "dimg";
};

Buf grid_file(const GridSpec& s) {
  Buf desc = s.descriptor;
  // Construction method 1 places the descriptor in idat, so its extent starts at 0 there and not
  // at a file offset.
  std::vector<LocEntry> locs{{1, 1, 0, {{0, desc.size()}}}};
  Buf infes = infe(1, "grid");
  for (std::uint16_t t = 2; t <= 9; ++t) {
    // Tile 3 lands at 32 + 4 = 36, for example. Method 0 makes these offsets absolute in the file.
    locs.push_back({t, 0, 0, {{32u + 4u * (t - 2u), 4}}});
    infes = cat({infes, infe(t, s.tile_type)});
  }
  W infs;
  // Item 1 plus tiles 2 to 9 make nine entries; the count must match the loop above.
  infs.u16(9).raw(infes);
  Buf all_props;
  for (const auto& p : s.properties) all_props = cat({all_props, p});
  std::vector<std::uint8_t> grid_links;
  for (std::size_t i = 0; i < s.grid_props.size(); ++i) {
    all_props = cat({all_props, s.grid_props[i]});
    // Grid properties come after the tile properties in ipco, so with three of those the first
    // gets index 4.
    grid_links.push_back(static_cast<std::uint8_t>(s.properties.size() + i + 1));
  }
  W ipma_w;
  // The extra entry is item 1's own; it is written even when the grid has no properties.
  ipma_w.u32(s.assoc.size() + 1).u16(1).u8(grid_links.size());
  for (auto l : grid_links) ipma_w.u8(l);
  for (const auto& a : s.assoc) {
    ipma_w.u16(a.item_id).u8(a.links.size());
    for (auto l : a.links) ipma_w.u8(l);
  }
  W refw;
  refw.u16(1).u16(s.tiles.size());
  for (auto t : s.tiles) refw.u16(t);
  Buf free_payload(s.free_size - 8);
  // Each byte equals its distance from file offset 32, so a tile's content shows where it was read
  // from.
  for (std::size_t i = 0; i < free_payload.size(); ++i) free_payload[i] = static_cast<std::uint8_t>(i);
  // The free box comes first so that nothing of variable size precedes the tile bytes. Tests can
  // then resize the descriptor or properties without moving them.
  return heif_file({box("free", free_payload),
                    meta({pitm(1), iloc_full(locs), full_box("iinf", 0, 0, infs),
                          iprp({box("ipco", all_props), full_box("ipma", 0, 0, ipma_w)}),
                          iref({box(s.ref_type, refw)}), box("idat", desc)})});
}

TEST(GridItems, ResolvesTilesInOrderWithSharedParts) {
  GridSpec s;
  s.rows = 2;
  s.cols = 2;
  s.descriptor = W{}.u8(0).u8(0).u8(1).u8(1).u16(64).u16(32);
  // Tile 2 appears twice, to show that a repeat keeps its place in the order while sharing its
  // parts.
  s.tiles = {2, 3, 2, 4};
  s.assoc = {{2, {1, 2}}, {3, {1, 2}}, {4, {1, 2, 3}}};
  const Buf f = grid_file(s);
  auto r = parse_grid_item(f, nullptr);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  const auto& g = std::get<ResolvedGrid>(*r);
  EXPECT_EQ(g.construction_method, 1);
  EXPECT_EQ(g.descriptor.rows, 2);
  EXPECT_EQ(g.descriptor.output_width, 64u);
  ASSERT_EQ(g.tiles.size(), 4u);
  EXPECT_EQ(g.tiles[1].tile_item_id, 3u);
  EXPECT_EQ(*g.tiles[1].payload, (std::vector<std::uint8_t>{4, 5, 6, 7}));
  // This compares pointers, not contents, and so proves that one buffer is held.
  EXPECT_EQ(g.tiles[0].payload, g.tiles[2].payload) << "a repeated tile shares its payload";
  EXPECT_EQ(g.tiles[0].colour, g.tiles[2].colour);
  EXPECT_EQ(g.tiles[0].hvcc, g.tiles[3].hvcc) << "one hvcC parse for every tile";
  EXPECT_EQ(g.tiles[0].colour, g.tiles[1].colour) << "same colr indices share one colour";
  EXPECT_NE(g.tiles[0].colour, g.tiles[3].colour) << "tile 4 also has an nclx";
  EXPECT_EQ(g.tiles[3].colour->nclx->transfer_characteristics, 13);
}

TEST(GridItems, TileAndDescriptorFailures) {
  struct Case {
    const char* name;
    GridSpec spec;
    std::string expected;
  };
  std::vector<Case> cases;
  // Every case starts from a valid default spec, so the edit alone causes the failure.
  auto add = [&](const char* name, auto edit, std::string expected) {
    GridSpec s;
    edit(s);
    cases.push_back({name, s, std::move(expected)});
  };
  add("count", [](GridSpec& s) { s.rows = 2; s.cols = 2; s.descriptor = W{}.u8(0).u8(0).u8(1).u8(1).u16(1).u16(1); s.tiles = {2, 3, 4}; },
      "primary grid item_ID 1 expects 2x2=4 dimg tile references, found 3");
  // Both size and version are bad here, which fixes the order of the checks: size is reported
  // first.
  add("descriptor of 7 bytes with version 1", [](GridSpec& s) { s.descriptor = W{}.u8(1).u8(0).u8(0).u8(1).u16(1).u8(1); },
      "primary grid item_ID 1 descriptor is truncated (available: 7 bytes, required: 8)");
  // The flag asks for 32-bit dimensions but just the width is present: 4 + 4 bytes of the 12
  // required.
  add("wide descriptor of 8 bytes", [](GridSpec& s) { s.descriptor = W{}.u8(0).u8(1).u8(0).u8(1).u32(1); },
      "primary grid item_ID 1 descriptor is truncated (available: 8 bytes, required: 12)");
  add("version 1", [](GridSpec& s) { s.descriptor = W{}.u8(1).u8(0).u8(0).u8(1).u16(1).u16(1); },
      "primary grid item_ID 1 has unsupported descriptor version 1");
  add("tile of type av01", [](GridSpec& s) { s.tile_type = "av01"; },
      "primary grid item_ID 1 references tile item_ID 2 with infe item_type av01, expected hvc1 or hev1");
  add("tile missing from iinf", [](GridSpec& s) { s.tiles = {2, 12}; },
      "primary grid item_ID 1 references tile item_ID 12 that is missing from iinf");
  // Tile 2 has its hvcC and passes, so the error must name tile 3.
  add("tile without hvcC", [](GridSpec& s) { s.assoc = {{2, {1}}, {3, {2}}}; },
      "primary grid item_ID 1 tile item_ID 3 is missing required hvcC property");
  // Index 4 is the empty hvcC. The duplicate is reported rather than the parse error of the second
  // box.
  add("two hvcC, the second broken", [](GridSpec& s) { s.properties.push_back(box("hvcC", {})); s.assoc = {{2, {1, 4}}}; },
      "primary grid item_ID 1 tile item_ID 2 has multiple hvcC properties");
  add("index past the properties", [](GridSpec& s) { s.assoc = {{2, {1, 9}}}; },
      "primary grid item_ID 1 tile item_ID 2 references property index 9, but only 3 properties are available");
  // A rotation of 0 degrees changes nothing, yet it still counts as an irot, so linking index 4
  // twice fails.
  add("two irot on a tile, the first of 0 degrees", [](GridSpec& s) {
        s.properties.push_back(prop("irot", 0));
        s.assoc = {{2, {1, 4, 4}}};
      },
      "primary grid item_ID 1 tile item_ID 2 has multiple irot properties");
  // The references are wrong as well, which proves that the grid's colr is parsed first. Offset
  // 717 is where the payload of that colr, the fourth property, begins.
  add("broken grid colr before the tile references", [](GridSpec& s) { s.grid_props = {box("colr", W{}.str("abcd"))}; s.ref_type = "auxl"; },
      "primary grid item_ID 1 has invalid colr property: colr box at offset 717 has unsupported colour type abcd");
  add("no dimg references", [](GridSpec& s) { s.ref_type = "auxl"; }, "primary grid item_ID 1 has no dimg tile references");
  for (const Case& c : cases) {
    EXPECT_EQ(items_failure(parse_grid_item(grid_file(c.spec), nullptr)), c.expected) << c.name;
  }
}

TEST(GridItems, AssociationLimitCountsEveryLinkOfTheTiles) {
  // 257 ipma entries of 255 links for tile 2 (65,535 links, index 0 skipped but counted), then
  // tile 3's entry.
  auto file_with_links = [](std::vector<std::uint8_t> tile3_links) {
    GridSpec s;
    s.assoc.clear();
    for (int i = 0; i < 257; ++i) {
      std::vector<std::uint8_t> links(255, 0);
      // A single real link to the hvcC lets tile 2 resolve; the remaining zeros just add to the
      // count.
      if (i == 0) links[0] = 1;
      s.assoc.push_back({2, links});
    }
    s.assoc.push_back({3, tile3_links});
    return grid_file(s);
  };
  // The limit is inclusive: 257 x 255 = 65,535 plus one link for tile 3 is accepted, and one more
  // is refused.
  EXPECT_EQ(items_failure(parse_grid_item(file_with_links({1}), nullptr)), "ok") << "exactly 65,536";
  EXPECT_EQ(items_failure(parse_grid_item(file_with_links({1, 0}), nullptr)),
            "primary grid item_ID 1 exceeds the 65536 tile property association limit with 65537 associations");
}

TEST(GridItems, ByteBudgetsBoundOverlappingTiles) {
  GridSpec s;
  s.rows = 2;
  s.cols = 4;
  s.descriptor = W{}.u8(0).u8(0).u8(1).u8(3).u16(1).u16(1);
  s.tiles = {2, 3, 4, 5, 6, 7, 8, 9};
  s.assoc.clear();
  // Tiles link the hvcC alone, so no ICC bytes enter the totals.
  for (std::uint16_t t = 2; t <= 9; ++t) s.assoc.push_back({t, {1}});
  const Buf f = grid_file(s);
  auto located = parse_primary_item(f);
  ASSERT_TRUE(located.has_value());
  // Every tile's extent covers nearly the whole file: the distinct payloads pass four times the
  // file length at the fifth tile.
  ParsedMeta meta = located->meta;
  // Four payloads come to 4 x size - 40, within four times the file size; a fifth gives 5 x size -
  // 50, which is over for any file above 50 bytes.
  const std::uint64_t length = f.size() - 10;
  // Editing the parsed locations avoids building another file. The grid item keeps its extent, and
  // resolve_grid_tiles does not read it here.
  for (auto& l : meta.item_locations.items)
    if (l.item_ID >= 2) l.extents = {{0, 0, length}};
  std::vector<std::uint32_t> ids(s.tiles.begin(), s.tiles.end());
  EXPECT_EQ(items_failure(resolve_grid_tiles(f, nullptr, located->payload, located->payload_offset, meta, 1, 2, 4, ids)),
            "primary item_ID 1 payload length " + std::to_string(5 * length) +
                " cannot be represented on this platform");
  // One tile repeated: its payload counts once towards the distinct budget, and the running
  // total stays under 128 MiB.
  const std::vector<std::uint32_t> same(8, 2);
  // The same length is now referenced eight times but stored once, so the distinct limit that
  // failed above is met.
  auto repeated = resolve_grid_tiles(f, nullptr, located->payload, located->payload_offset, meta, 1, 2, 4, same);
  ASSERT_TRUE(repeated.has_value()) << message(repeated.error());
  EXPECT_EQ(repeated->front().payload, repeated->back().payload);
}

TEST(GridItems, SingleItemsAndAuxiliaryGrids) {
  // The free payload begins at offset 32, after the 24-byte ftyp and the 8-byte header, matching
  // the extent.
  const Buf single = heif_file({box("free", W{}.u32(0xA1B2C3D4)),
                                meta({pitm(1), iloc_full({{1, 0, 0, {{32, 4}}}}), iinf({infe(1, "hev1")}), iprp({})})});
  auto r = parse_grid_item(single, nullptr);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  EXPECT_EQ(std::get<SingleCodedImage>(*r).payload, (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
  const Buf av1 = heif_file({meta({pitm(1), iloc({{1, 0, 0}}), iinf({infe(1, "av01")}), iprp({})})});
  EXPECT_EQ(items_failure(parse_grid_item(av1, nullptr)), "primary item_ID 1 has infe item_type av01, expected hvc1 or hev1");

  const Buf f = grid_file(GridSpec{});
  auto located = parse_primary_item(f);
  ASSERT_TRUE(located.has_value());
  GridDescriptor d;
  // Rows keep their default of 1, so the two dimg references of the default spec fill the grid.
  d.columns = 2;
  auto aux = resolve_auxiliary_item(f, nullptr, located->payload, located->payload_offset, located->meta, 1, 1, d);
  ASSERT_TRUE(aux.has_value()) << message(aux.error());
  EXPECT_EQ(aux->tiles.size(), 2u);
  // The auxiliary path leaves the grid's colour empty, although its tiles carry their own.
  EXPECT_FALSE(aux->icc || aux->nclx);
  // Item 7 exists in the file but no reference starts from it, so the lookup by source item yields
  // no ids.
  EXPECT_EQ(items_failure(resolve_auxiliary_item(f, nullptr, located->payload, located->payload_offset, located->meta, 7, 0, d)),
            "primary grid item_ID 7 has no dimg tile references");
}

TEST(GridItems, PrimaryColourMergesTheFirstTile) {
  // Prints the ICC size and two nclx codes, enough to tell which item each part came from.
  auto colour = [](const Buf& f) {
    auto c = parse_grid_properties(f);
    if (!c) return std::string("none");
    std::string out = c->icc ? "icc" + std::to_string(c->icc->bytes.size()) : "no-icc";
    if (c->nclx) out += " nclx" + std::to_string(c->nclx->colour_primaries) + "/" + std::to_string(c->nclx->transfer_characteristics);
    return out;
  };
  EXPECT_EQ(colour(heif_file({})), "none");
  EXPECT_EQ(colour(with_props({nclx_box(2, 2, 2, true)})), "no-icc nclx2/2") << "an unspecified nclx of a coded item";
  EXPECT_EQ(colour(with_props({})), "none");

  GridSpec s;  // tiles have an ICC of 10 bytes; tile 2's links are hvcC and ICC
  s.assoc = {{2, {1, 2, 3}}, {3, {1, 2}}};
  s.grid_props = {nclx_box(2, 2, 2, true)};
  EXPECT_EQ(colour(grid_file(s)), "icc10 nclx1/13") << "the tile fills in both";
  // The 4-byte profile and 9/16 differ from the tile's 10 bytes and 1/13, so a value taken from
  // the tile would show.
  s.grid_props = {icc_box(Buf(4, 1)), nclx_box(9, 16, 9, true)};
  EXPECT_EQ(colour(grid_file(s)), "icc4 nclx9/16") << "a complete grid item never looks at a tile";
  GridSpec broken;
  // The grid item has no colr in this spec, so losing the tile leaves nothing to return.
  broken.properties[0] = box("hvcC", {});
  EXPECT_EQ(colour(grid_file(broken)), "none") << "a tile that cannot be resolved contributes nothing";
}

TEST(TileProperties, CacheParsesEachPropertyOnce) {
  const Buf props = cat({hvcc_box(), icc_box(Buf(100, 3)), nclx_box(1, 1, 1, true), nclx_box(9, 9, 9, true), box("hvcC", {})});
  auto records = read_boxes(props, 0);
  ASSERT_TRUE(records.has_value());
  std::vector<const BoxRecord*> list;
  // The list points into `records`, which must stay alive and unchanged. Position 0 here is
  // property index 1.
  for (const auto& b : *records) list.push_back(&b);
  TilePropertyCache cache;
  std::vector<TileProperties> out;
  for (int i = 0; i < 300; ++i) {
    // The same indices for 300 different tile ids must lead to one parse; index 0 refers to no
    // property and is skipped.
    const std::vector<PropertyLink> links{{1, true}, {2, false}, {0, false}};
    auto r = resolve_grid_tile_properties(1, 2 + i, links, list, cache);
    ASSERT_TRUE(r.has_value()) << message(r.error());
    out.push_back(*r);
  }
  EXPECT_EQ(out.front().hvcc, out.back().hvcc);
  EXPECT_EQ(out.front().colour, out.back().colour);
  // The 100 profile bytes are counted once, not 300 times.
  EXPECT_EQ(cache.icc_bytes_total, 100u);
  // Adding a different nclx makes a new colour key each time, so two more entries join the first,
  // each with its own 100-byte ICC copy.
  for (std::uint16_t nclx : {3, 4}) {
    const std::vector<PropertyLink> links{{1, true}, {2, false}, {nclx, false}};
    ASSERT_TRUE(resolve_grid_tile_properties(1, 9, links, list, cache).has_value());
  }
  EXPECT_EQ(cache.colours.size(), 3u);
  EXPECT_EQ(cache.icc_bytes_total, 300u) << "each distinct colour key copies the ICC";
  // Index 5 is the empty hvcC. Its payload offset is 31 + 112 + 19 + 19 for the boxes before it,
  // plus 8 for its header, which is 189.
  EXPECT_EQ(items_failure(resolve_grid_tile_properties(1, 2, std::vector<PropertyLink>{{5, false}}, list, cache)),
            "primary grid item_ID 1 tile item_ID 2 has invalid hvcC property: hvcC payload too small for configurationVersion "
            "at offset 189 (available: 0 bytes, required: 1)");
  EXPECT_FALSE(cache.properties.contains(5)) << "a failed interpretation is not stored";
}

}  // namespace
}  // namespace avno::isobmff
