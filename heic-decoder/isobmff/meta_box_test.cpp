/*
 * Checks meta box parsing on payloads put together in memory: one rich grid file, one minimal file
 * without references, and a table of broken inputs. The failure cases compare the rendered error
 * text, so they pin down the kind of error as well as its file offset and other fields. Payloads
 * that are expected to parse are kept in named locals, because the parsed result still views their
 * bytes.
 */
#include "heic-decoder/isobmff/meta_box.h"

#include <gtest/gtest.h>

#include "heic-decoder/isobmff/box_test_builders.h"

namespace avno::isobmff {
namespace {
using namespace avno::isobmff::testing;

// The meta payload is parsed as if it began at file offset 100.
constexpr std::uint64_t kAt = 100;

// The error is rendered to a string before returning, so nothing that borrows `payload` leaves
// this function. An input that parses yields "ok", which then shows up as a mismatch in the
// failure table.
std::string failure(const Buf& payload) {
  auto r = parse_meta_box(payload, 0, kAt);
  return r.has_value() ? "ok" : debug_string(r.error());
}

// A grid primary item 1 with tiles 2..4; properties spread over two ipco boxes.
Buf grid_meta() {
  // Id 1 appears twice in iinf to test which entry is chosen. Tiles 3 and 4 have no iinf or iloc
  // entry, which is accepted because parsing looks up only the primary item there.
  return cat({
      box("hdlr", Buf(20, 0)),
      pitm(1),
      iloc({{1, 500, 8}, {2, 600, 10}}),
      iinf({infe(1, "grid"), infe(2, "hvc1"), infe(1, "hvc1")}),
      iprp({ipco({prop("ispe", 1), prop("colr", 2), prop("pixi", 3)}),
            ipco({prop("irot", 4), prop("imir", 5)}),
            ipma({{1, {0x82, 0x00, 4}}, {2, {1}}}),
            ipma({{1, {2}}})}),
      iref({ref("dimg", 1, {2, 3}), ref("cdsc", 9, {1}), ref("dimg", 1, {4})}),
  });
}

TEST(MetaBox, ResolvesThePrimaryItem) {
  const Buf payload = grid_meta();
  auto r = parse_meta_box(payload, 0, kAt);
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(r.has_value()) << message(r.error());
  const auto& p = r->primary;
  EXPECT_EQ(p.item_id, 1u);
  EXPECT_EQ(p.info.item_type, FourCc::of("grid")) << "the first entry with the id wins";
  EXPECT_EQ(p.location.extents.at(0).extent_offset, 500u);

  // 0x82 -> essential colr; index 0 skipped; 4 -> first property of the second ipco; then
  // the second ipma box adds colr again.
  ASSERT_EQ(p.properties.size(), 3u);
  EXPECT_EQ(p.properties[0].property.box_type, FourCc::of("colr"));
  EXPECT_TRUE(p.properties[0].essential);
  EXPECT_EQ(p.properties[1].property.box_type, FourCc::of("irot"));
  EXPECT_EQ(p.properties[1].property_index, 4);
  EXPECT_EQ(p.properties[2].property.box_type, FourCc::of("colr"));
  EXPECT_EQ(p.properties[1].property.payload[0], 4) << "payload views the input bytes";

  // The cdsc reference from item 9 sits between the two dimg references from item 1 and must be
  // filtered out without disturbing their order.
  ASSERT_EQ(p.references.size(), 2u);
  EXPECT_EQ(p.references[1].to_item_IDs, std::vector<std::uint32_t>{4});
  EXPECT_EQ(*require_grid_tile_ids(p.references, 1), (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_EQ(collect_referenced_item_ids(r->item_references, 1), (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_TRUE(collect_referenced_item_ids(r->item_references, 9).empty()) << "cdsc is not a tile reference";
  EXPECT_TRUE(collect_referenced_item_ids(std::nullopt, 1).empty());
}

TEST(MetaBox, WithoutIrefThereAreNoReferences) {
  // iprp is a required box, so it is present but empty; that yields an empty property list, not an
  // error.
  const Buf payload = cat({pitm(1), iloc({{1, 0, 0}}), iinf({infe(1, "av01")}), iprp({})});
  auto r = parse_meta_box(payload, 0, kAt);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  EXPECT_FALSE(r->item_references.has_value());
  EXPECT_TRUE(r->primary.references.empty());
  EXPECT_TRUE(r->primary.properties.empty());
}

TEST(MetaBox, Failures) {
  const Buf loc = iloc({{1, 0, 0}});
  const Buf info = iinf({infe(1, "hvc1")});
  // One property exists but item 1 links to index 2. This goes wrong only in the last case,
  // because property links are resolved after iref is parsed and the primary item is found in iinf
  // and iloc.
  const Buf props = iprp({ipco({prop("ispe", 1)}), ipma({{1, {2}}})});
  struct Case { const char* name; Buf payload; std::string expect; };
  // Offsets are counted from kAt. A first child's payload starts at 100 + 8 = 108, and its item id
  // at 112. pitm(1) takes 14 bytes, so the payload of a following iloc starts at 100 + 14 + 8 =
  // 122. In the iref case, 12 covers the iref header with version and flags, 8 the header of the
  // reference, and 2 its from id.
  const Case cases[] = {
      {"empty", {}, "MissingRequiredBox { offset: 100, box_type: FourCc([112, 105, 116, 109]) }"},
      {"only pitm", pitm(1), "MissingRequiredBox { offset: 100, box_type: FourCc([105, 108, 111, 99]) }"},
      {"broken child", W{}.u32(3), "ChildBox(TruncatedHeader { offset: 100, available: 4 })"},
      {"pitm version 2", full_box("pitm", 2, 0, W{}.u16(1)), "PrimaryItem(UnsupportedVersion { offset: 108, version: 2 })"},
      {"pitm version 1 of 7 bytes", full_box("pitm", 1, 0, W{}.u16(0).u8(1)),
       "PrimaryItem(PayloadTooSmallForItemId { offset: 112, version: 1, available: 3, required: 4 })"},
      {"pitm without header", box("pitm", W{}.u8(0)), "PrimaryItem(FullBox(PayloadTooSmall { offset: 108, available: 1 }))"},
      {"bad iloc", cat({pitm(1), full_box("iloc", 3, 0, {})}), "ItemLocation(UnsupportedVersion { offset: 122, version: 3 })"},
      {"bad iref", cat({pitm(1), loc, info, props, iref({ref("dimg", 1, {})})}),
       "ItemReference(EmptyReferenceList { offset: " + std::to_string(kAt + pitm(1).size() + loc.size() + info.size() + props.size() + 12 + 8 + 2) +
           ", reference_type: FourCc([100, 105, 109, 103]) })"},
      {"primary not in iinf", cat({pitm(2), loc, info, props}),
       "PrimaryItemMissingFromItemInfo { offset: " + std::to_string(kAt + pitm(2).size() + loc.size()) + ", item_id: 2 }"},
      {"primary not in iloc", cat({pitm(1), iloc({{3, 0, 0}}), info, props}),
       "PrimaryItemMissingFromLocations { offset: " + std::to_string(kAt + pitm(1).size()) + ", item_id: 1 }"},
      {"index past the properties", cat({pitm(1), loc, info, props}),
       "PropertyIndexOutOfRange { offset: " + std::to_string(kAt + pitm(1).size() + loc.size() + info.size()) +
           ", item_id: 1, property_index: 2, available: 1 }"},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message; EXPECT_EQ then lets the remaining cases run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(c.payload), c.expect);
  }
}

TEST(GridTiles, NeedDimgReferences) {
  // The reference does come from item 1, so only its type can make the call fail.
  const std::vector<ItemTypeReference> auxl{{FourCc::of("auxl"), 1, {2}}};
  auto r = require_grid_tile_ids(auxl, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().item_id, 1u);
}

}  // namespace
}  // namespace avno::isobmff
