/*
 * These tests build small boxes byte by byte, run them through the item table parsers and check
 * the fields or the failure that comes back. Success cases pin how version and flags change the
 * field widths. Failure cases sit in tables of a name, a box and the expected error text, compared
 * through `failure`. Boxes are read from offset 0, so the offsets in those texts can be recounted
 * by hand: a box header takes 8 bytes and the version and flags of a full box another 4.
 */
#include "heic-decoder/isobmff/item_tables.h"

#include <gtest/gtest.h>

#include "heic-decoder/isobmff/box_test_builders.h"

namespace avno::isobmff {
namespace {
using testing::Buf;
using testing::W;
using testing::full_box;

// The one box of `bytes`, read from offset 0.
BoxRecord only_box(const Buf& bytes) {
  auto boxes = read_boxes(bytes, 0);
  EXPECT_TRUE(boxes.has_value() && boxes->size() == 1);
  return boxes->at(0);
}

// Success becomes "ok", which matches none of the expected error texts, so a parser that wrongly
// accepts a box fails the comparison. Comparing the whole text pins the error kind, its offset and
// its numbers at once.
template <class T, class E>
std::string failure(const std::expected<T, E>& r) {
  return r.has_value() ? "ok" : debug_string(r.error());
}

TEST(ItemLocation, ReadsItemsAndExtentsForEachVersion) {
  // Version 2: 8-byte offsets, 4-byte lengths, 4-byte base offset, 4-byte index, 32-bit ids.
  const Buf v2 = full_box("iloc", 2, 0, W{}.u8(0x84).u8(0x44).u32(1)
      .u32(70000).u16(0x0001).u16(0).u32(1000).u16(2)
      .u32(1).u64(10).u32(20).u32(2).u64(30).u32(40));
  // 0x84 splits into nibbles 8 (offset size) and 4 (length size), 0x44 into base offset size 4 and
  // index size 4. The item ID 70000 does not fit 16 bits, so it also proves that version 2 reads
  // wide IDs.
  auto r = parse_item_location_box(only_box(v2));
  ASSERT_TRUE(r.has_value()) << message(r.error());
  ASSERT_EQ(r->items.size(), 1u);
  const auto& item = r->items[0];
  EXPECT_EQ(item.item_ID, 70000u);
  EXPECT_EQ(item.construction_method, 1);
  EXPECT_EQ(item.base_offset, 1000u);
  ASSERT_EQ(item.extents.size(), 2u);
  EXPECT_EQ(item.extents[1].extent_index, 2u);
  // The value stays 30 and does not become 1030, although the item has a base offset of 1000.
  EXPECT_EQ(item.extents[1].extent_offset, 30u);
  EXPECT_EQ(item.extents[1].extent_length, 40u);

  // Version 0 ignores the low nibble of byte 5; a length size of 0 gives lengths of 0.
  const Buf v0 = full_box("iloc", 0, 0, W{}.u8(0x40).u8(0x07).u16(1).u16(5).u16(0).u16(1).u32(99));
  // Were the low nibble 7 taken as an index size, it would be no supported width. After the item
  // count come ID 5, data reference 0, one extent and its 4-byte offset 99; version 0 has no
  // construction method field between them.
  auto z = parse_item_location_box(only_box(v0));
  ASSERT_TRUE(z.has_value()) << message(z.error());
  EXPECT_EQ(z->index_size, 0);
  EXPECT_EQ(z->items[0].extents[0].extent_offset, 99u);
  EXPECT_EQ(z->items[0].extents[0].extent_length, 0u);
}

TEST(ItemLocation, Failures) {
  struct Case { const char* name; Buf box; std::string expect; };
  auto v1 = [](const W& body) { return full_box("iloc", 1, 0, body); };
  const Case cases[] = {
      {"wrong box", testing::box("free", {}), "UnexpectedBoxType { offset: 0, actual: FourCc([102, 114, 101, 101]) }"},
      {"short full box", testing::box("iloc", W{}.u8(1).u8(0)), "FullBox(PayloadTooSmall { offset: 8, available: 2 })"},
      {"version 3", full_box("iloc", 3, 0, {}), "UnsupportedVersion { offset: 8, version: 3 }"},
      {"no size descriptor", v1(W{}.u8(0x44)), "PayloadTooSmall { offset: 12, context: \"size descriptor\", available: 1, required: 2 }"},
      {"offset size 2", v1(W{}.u8(0x24).u8(0).u16(0)), "UnsupportedFieldSize { offset: 12, field: Offset, size: 2 }"},
      {"index size 3", v1(W{}.u8(0x44).u8(0x43).u16(0)), "UnsupportedFieldSize { offset: 12, field: Index, size: 3 }"},
      {"no item count", v1(W{}.u8(0x44).u8(0).u8(0)), "PayloadTooSmall { offset: 14, context: \"item_count\", available: 1, required: 2 }"},
      {"1000 items in 20 bytes", v1(W{}.u8(0x44).u8(0).u16(1000).raw(Buf(12, 0))),
       "ItemCountTooLarge { offset: 16, item_count: 1000, available: 12 }"},
      {"extent runs past", v1(W{}.u8(0x44).u8(0).u16(1).u16(1).u16(0).u16(0).u16(1).u32(5).u16(0)),
       "PayloadTooSmall { offset: 28, context: \"extent_length\", available: 2, required: 4 }"},
  };
  // The body starts at 12. Both size bytes report their errors there, so a bad index size names 12
  // although its nibble is in byte 13. In "extent runs past", sizes and item count end at 16, the
  // four 16-bit item fields at 24 and the extent offset at 28, where 2 of the 4 length bytes are
  // left. The 1000 declared items would need 8 bytes apiece even without extents, far more than
  // the 12 present.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(parse_item_location_box(only_box(c.box))), c.expect);
  }
}

TEST(ItemLocation, AcceptsAtMost65536ExtentsInAll) {
  // Two items; extents of zero-size fields take no bytes, so only the counts matter.
  auto make = [](std::uint16_t second) {
    // An extent count is 16 bits wide, so one item stops at 65535 and a second is needed to reach
    // the limit. 65535 + 1 = 65536 is accepted and 65535 + 2 = 65537 is refused. The failure
    // offset 28 lies just behind the second item's extent count: 16 for the start of the items
    // plus 6 bytes for each of the two.
    return full_box("iloc", 0, 0, W{}.u8(0).u8(0).u16(2).u16(1).u16(0).u16(65535).u16(2).u16(0).u16(second));
  };
  auto ok = parse_item_location_box(only_box(make(1)));
  ASSERT_TRUE(ok.has_value()) << message(ok.error());
  EXPECT_EQ(ok->items[0].extents.size() + ok->items[1].extents.size(), 65536u);
  EXPECT_EQ(failure(parse_item_location_box(only_box(make(2)))),
            "ExtentCountTooLarge { offset: 28, total_extents: 65537 }");
}

TEST(SizedFieldAndStrings, ReadAsStored) {
  const Buf bytes = W{}.u32(7).u8(1);
  // The second argument shifts only the reported offsets: `position()` still starts at 0, while an
  // error after four bytes names 50 + 4 = 54. Both failing reads report 54, so the refused size 2
  // consumed nothing.
  ByteReader r(bytes, 50);
  EXPECT_EQ(*read_sized_field(r, 0), 0u);
  EXPECT_EQ(r.position(), 0u);
  EXPECT_EQ(*read_sized_field(r, 4), 7u);
  EXPECT_EQ(failure(read_sized_field(r, 2)), "UnsupportedFieldSize { offset: 54, field: BaseOffset, size: 2 }");
  EXPECT_EQ(failure(read_sized_field(r, 8)),
            "PayloadTooSmall { offset: 54, context: \"base_offset\", available: 1, required: 8 }");

  const Buf text = W{}.cstr("ab").str("cd");
  ByteReader s(text, 0);
  // The first string ends at its zero, the second at the end of the data, and a read with nothing
  // left gives an empty string.
  EXPECT_EQ(read_c_string(s), "ab");
  EXPECT_EQ(read_c_string(s), "cd");
  EXPECT_EQ(read_c_string(s), "");
  EXPECT_TRUE(s.at_end());
}

TEST(ItemInfo, EntriesByVersionAndType) {
  const Buf mime = full_box("infe", 2, 1, W{}.u16(3).u16(0).str("mime").cstr("exif").str("text/plain"));
  const Buf v1 = full_box("infe", 1, 0, W{}.u16(4).u16(2).cstr("name").cstr("ct").cstr("enc").u32(9));
  const Buf v3 = full_box("infe", 3, 0, W{}.u32(80000).u16(0).str("uri ").cstr("n").cstr("urn:x"));
  // An iinf of version 5 reads a 32-bit entry count.
  const Buf box = full_box("iinf", 5, 0, W{}.u32(4).raw(mime).raw(v1).raw(v3).raw(testing::infe(5, "hvc1")));
  // The entries mix versions on purpose. Version 1 has no item type, and its four bytes after the
  // encoding are tolerated. Version 3 has a 32-bit ID, needed for 80000.
  auto r = parse_item_info_box(only_box(box));
  ASSERT_TRUE(r.has_value()) << message(r.error());
  ASSERT_EQ(r->entries.size(), 4u);
  const auto& m = r->entries[0];
  EXPECT_TRUE(m.hidden);
  EXPECT_EQ(m.item_name, "exif");
  EXPECT_EQ(m.content_type, "text/plain");
  // The unterminated content type uses up the box, so the encoding is present but empty. An absent
  // optional would not compare equal to "".
  EXPECT_EQ(m.content_encoding, "");
  const auto& old = r->entries[1];
  EXPECT_FALSE(old.item_type.has_value());
  EXPECT_EQ(old.item_protection_index, 2);
  EXPECT_EQ(old.content_encoding, "enc");
  EXPECT_EQ(r->entries[2].item_ID, 80000u);
  EXPECT_EQ(r->entries[2].item_uri_type, "urn:x");
  EXPECT_EQ(r->entries[3].item_type, FourCc::of("hvc1"));
  EXPECT_FALSE(r->entries[3].content_type.has_value());
}

TEST(ItemInfo, Failures) {
  struct Case { const char* name; Buf box; std::string expect; };
  const Buf entry = testing::infe(1, "hvc1");
  const Case cases[] = {
      {"count against children, before types", full_box("iinf", 0, 0, W{}.u16(2).raw(entry).raw(entry).raw(testing::box("free", {}))),
       "DeclaredEntryCountMismatch { offset: 14, declared: 2, parsed: 3 }"},
      {"non-infe child", full_box("iinf", 0, 0, W{}.u16(1).raw(testing::box("free", {}))),
       "UnexpectedEntryBoxType { offset: 14, actual: FourCc([102, 114, 101, 101]) }"},
      {"short entry count", full_box("iinf", 1, 0, W{}.u16(0)),
       "PayloadTooSmall { offset: 12, context: \"item_count\", available: 2, required: 4 }"},
      {"broken child header", full_box("iinf", 0, 0, W{}.u16(1).u8(0)), "ChildBox(TruncatedHeader { offset: 14, available: 1 })"},
      {"infe too short for its header", full_box("iinf", 0, 0, W{}.u16(1).raw(testing::box("infe", W{}.u8(2)))),
       "Entry(FullBox(PayloadTooSmall { offset: 22, available: 1 }))"},
      {"infe version 4", full_box("iinf", 0, 0, W{}.u16(1).raw(full_box("infe", 4, 0, {}))),
       "Entry(UnsupportedVersion { offset: 22, version: 4 })"},
      {"infe without item type", full_box("iinf", 0, 0, W{}.u16(1).raw(full_box("infe", 2, 0, W{}.u16(1).u16(0).u8('h')))),
       "Entry(PayloadTooSmall { offset: 30, context: \"item_type\", available: 1, required: 4 })"},
  };
  // Children start at 14, behind the 16-bit entry count. The first case holds three children
  // against a declared two, and the last is no infe: the mismatch is what gets reported, so the
  // count is compared before child types are looked at. For an infe at 14, the payload starts at
  // 22, its fields at 26 and the item type at 30.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(parse_item_info_box(only_box(c.box))), c.expect);
  }
}

TEST(ItemProperties, AssociationsNarrowAndWide) {
  const Buf narrow = full_box("ipma", 0, 0, W{}.u32(1).u16(1).u8(2).u8(0x83).u8(0x01));
  const Buf wide = full_box("ipma", 1, 1, W{}.u32(1).u32(7).u8(1).u16(0x8105));
  // Flags bit 0 selects the link width. One byte holds the essential bit and a 7-bit index, so
  // 0x83 is essential with index 3; two bytes hold 15 index bits, so 0x8105 gives 0x105. The
  // single ipco has one property, yet these indices parse, because the range is not checked at
  // this stage. The free box between the two ipma boxes is skipped.
  const Buf box = testing::iprp({testing::ipco({testing::prop("ispe", 1)}), narrow, testing::box("free", {}), wide});
  auto r = parse_item_properties_box(only_box(box));
  ASSERT_TRUE(r.has_value()) << message(r.error());
  ASSERT_EQ(r->containers.size(), 1u);
  ASSERT_EQ(r->associations.size(), 2u);
  const auto& a = r->associations[0].entries[0].associations;
  EXPECT_TRUE(a[0].essential);
  EXPECT_EQ(a[0].property_index, 3);
  EXPECT_FALSE(a[1].essential);
  const auto& w = r->associations[1].entries[0];
  EXPECT_EQ(w.item_ID, 7u);
  EXPECT_TRUE(w.associations[0].essential);
  EXPECT_EQ(w.associations[0].property_index, 0x105);
}

TEST(ItemProperties, Failures) {
  struct Case { const char* name; Buf box; std::string expect; };
  const Case cases[] = {
      {"entry count beyond the payload", testing::iprp({full_box("ipma", 0, 0, W{}.u32(1000000).raw(Buf(8, 0)))}),
       "PropertyAssociation(EntryCountTooLarge { offset: 24, entry_count: 1000000 })"},
      {"ipma version 2", testing::iprp({full_box("ipma", 2, 0, {})}), "PropertyAssociation(UnsupportedVersion { offset: 16, version: 2 })"},
      {"association runs past", testing::iprp({full_box("ipma", 0, 0, W{}.u32(1).u16(1).u8(2).u8(1))}),
       "PropertyAssociation(PayloadTooSmall { offset: 28, context: \"association\", available: 0, required: 1 })"},
      {"broken property header", testing::iprp({testing::box("ipco", W{}.u32(7).str("ispe"))}),
       "PropertyContainer(ChildBox(InvalidBoxSize { offset: 16, box_size: 7, header_size: 8 }))"},
      {"broken child header", testing::box("iprp", W{}.u8(1)), "ChildBox(TruncatedHeader { offset: 8, available: 1 })"},
  };
  // A child of iprp has its payload at 16. The ipma entry count therefore ends at 24, where 8
  // bytes cannot hold a million entries. In "association runs past", the ID, the link count and
  // one link end at 28, with the second link missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(parse_item_properties_box(only_box(c.box))), c.expect);
  }
}

TEST(ItemReference, AnyTypeIsAReference) {
  // Version 1 widens the from and to IDs to 32 bits, while the reference count stays at 16.
  const Buf v1 = full_box("iref", 1, 0, W{}.raw(testing::box("cdsc", W{}.u32(9).u16(1).u32(70000))));
  auto r = parse_item_reference_box(only_box(v1));
  ASSERT_TRUE(r.has_value()) << message(r.error());
  ASSERT_EQ(r->references.size(), 1u);
  EXPECT_EQ(r->references[0].reference_type, FourCc::of("cdsc"));
  EXPECT_EQ(r->references[0].from_item_ID, 9u);
  EXPECT_EQ(r->references[0].to_item_IDs, std::vector<std::uint32_t>{70000});

  struct Case { const char* name; Buf box; std::string expect; };
  const Case cases[] = {
      {"empty list", testing::iref({testing::ref("dimg", 1, {})}),
       "EmptyReferenceList { offset: 22, reference_type: FourCc([100, 105, 109, 103]) }"},
      {"to id runs past", full_box("iref", 0, 0, testing::box("dimg", W{}.u16(1).u16(2).u16(3))),
       "PayloadTooSmall { offset: 26, context: \"to_item_ID\", available: 0, required: 2 }"},
      {"version 2", full_box("iref", 2, 0, {}), "UnsupportedVersion { offset: 8, version: 2 }"},
  };
  // The fields of a reference start at 20, after the 12-byte iref header and the 8-byte child
  // header. With 16-bit IDs the count is at 22, which an empty list reports, and a missing second
  // ID is at 26.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(parse_item_reference_box(only_box(c.box))), c.expect);
  }
}

}  // namespace
}  // namespace avno::isobmff
