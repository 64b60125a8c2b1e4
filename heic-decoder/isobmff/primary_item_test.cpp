/*
 * Tests how the primary item of a HEIF file is found, how its HEIC, AVIF and uncompressed
 * properties are resolved, and how its payload is joined from iloc extents. Inputs are small files
 * assembled in memory by the box builders, and results are mostly reduced to a string, so a table
 * can compare exact messages and byte offsets. Several cases hold two faults at once, which pins
 * the order of the checks. The payload tests pass a hand-made ItemLocation to the extractor, which
 * reads either from the file bytes or through an ItemDataReader.
 */
#include "heic-decoder/isobmff/primary_item.h"

#include <gtest/gtest.h>

#include "heic-decoder/isobmff/box_test_builders.h"
#include "heic-decoder/isobmff/item_payload.h"

namespace avno::isobmff {
namespace {
using namespace avno::isobmff::testing;

// A file whose primary item 1 has `type` and the given properties, linked in order.
Buf file_with(std::string_view type, std::initializer_list<Buf> properties, std::vector<std::uint8_t> links = {}) {
  // Links are 1-based positions in ipco, so two properties give {1, 2}. With no properties the
  // list stays empty.
  if (links.empty())
    for (std::uint8_t i = 1; i <= properties.size(); ++i) links.push_back(i);
  // The expected messages contain absolute offsets, so the order and size of these boxes matter.
  // Adding a box before iprp, or growing one, shifts the offsets expected in the tables below.
  return heif_file({meta({pitm(1), iloc({{1, 0, 0}}), iinf({infe(1, type)}), iprp({ipco(properties), ipma({{1, links}})})})});
}

// Success becomes "ok" and failure becomes the message text, so one expected string covers both
// outcomes. The message overload is picked by the error type, which lets the property parsers and
// the payload extractor share this helper.
template <class R>
std::string failure(const R& r) {
  return r.has_value() ? "ok" : message(r.error());
}

TEST(PrimaryItem, LocatesTheFirstMetaBox) {
  const Buf good = file_with("hvc1", {hvcc_box(), ispe_box(4, 2)});
  auto located = parse_primary_item(good);
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->payload_offset, 24u + 12u) << "after ftyp, the meta header and its full-box word";
  const Buf two = cat({good, meta({})});
  EXPECT_TRUE(parse_primary_item(two).has_value()) << "a second meta box is not read";

  EXPECT_EQ(failure(parse_heic_properties(heif_file({}))), "required top-level meta box is missing");
  // Offset 32 is the 24-byte ftyp plus the 8-byte meta header. The three payload bytes there
  // cannot hold the four-byte version and flags word.
  EXPECT_EQ(failure(parse_heic_properties(heif_file({box("meta", W{}.u8(0).u16(0))}))),
            "full box payload too small at offset 32 (available: 3 bytes)");
  EXPECT_EQ(failure(parse_heic_properties(heif_file({full_box("meta", 1, 0, {})}))),
            "meta box at offset 32 has unsupported full box version 1");
  // Three stray bytes after ftyp are too few for a box header, and that error wins over the
  // missing meta box.
  EXPECT_EQ(failure(parse_heic_properties(cat({heif_file({}), Buf{0, 0, 0}}))),
            "truncated BMFF box header at offset 24 (available: 3 bytes)");
}

// The rows with two faults fix the order of checks. An empty second hvcC is reported as a
// duplicate, so repetition is detected before the body is parsed. A repeated ispe wins over the
// zero width of the first one, because dimensions are checked after the properties have been
// gathered. A missing ispe likewise wins over a pixi with no channels.
TEST(PrimaryItem, HeicPropertiesTable) {
  struct Case {
    const char* name;
    Buf file;
    std::string expected;
  };
  const Buf hvcc = hvcc_box(), ispe = ispe_box(64, 48);
  // Holds the version and flags word and nothing more, so the channel count is the first byte
  // found missing.
  const Buf pixi_short = full_box("pixi", 0, 0, {});
  // With hvcC and ispe in front, the third property starts at offset 184. A pixi there has its
  // channel count at 184 + 8 + 4 = 196 and its bit depths from 197. An nclx colr there takes 8 + 4
  // + 7 = 19 bytes, so the next box starts at 203 and its payload at 211. In the link 0x83 the top
  // bit marks the property essential and the low bits select property 3.
  const Case cases[] = {
      {"hev1 accepted", file_with("hev1", {hvcc, ispe}), "ok"},
      {"av01 refused", file_with("av01", {hvcc, ispe}), "primary item_ID 1 has infe item_type av01, expected hvc1 or hev1"},
      {"infe v1 has no type",
       heif_file({meta({pitm(1), iloc({{1, 0, 0}}), iinf({full_box("infe", 1, 0, W{}.u16(1).u16(0).cstr("").cstr("").cstr(""))}),
                        iprp({})})}),
       "primary item_ID 1 is missing an infe item_type, expected hvc1 or hev1"},
      {"malformed duplicate hvcC", file_with("hvc1", {hvcc, box("hvcC", {}), ispe}), "primary item_ID 1 has multiple hvcC properties"},
      {"no hvcC", file_with("hvc1", {ispe}), "primary item_ID 1 is missing required HEIC property hvcC"},
      {"no ispe", file_with("hvc1", {hvcc}), "primary item_ID 1 is missing required HEIC property ispe"},
      {"zero width", file_with("hvc1", {hvcc, ispe_box(0, 100)}), "primary item_ID 1 has invalid ispe dimensions (0x100)"},
      {"second ispe before the final checks", file_with("hvc1", {hvcc, ispe_box(0, 100), ispe}),
       "primary item_ID 1 has multiple ispe properties"},
      {"essential unknown property skipped", file_with("hvc1", {hvcc, ispe, prop("zzzz", 1)}, {1, 2, 0x83}), "ok"},
      {"bad colr after a good one", file_with("hvc1", {hvcc, ispe, nclx_box(1, 13, 6, true), box("colr", W{}.str("abcd"))}),
       "colr box at offset 211 has unsupported colour type abcd"},
      {"pixi of 4 bytes", file_with("hvc1", {hvcc, ispe, pixi_short}),
       "pixi payload too small for num_channels at offset 196 (available: 0 bytes, required: 1)"},
      {"pixi short of channels", file_with("hvc1", {hvcc, ispe, full_box("pixi", 0, 0, W{}.u8(3).u8(8).u8(8))}),
       "pixi payload too small for bits_per_channel at offset 197 (available: 2 bytes, required: 3)"},
      {"pixi of no channels", file_with("hvc1", {hvcc, ispe, full_box("pixi", 0, 0, W{}.u8(0))}),
       "primary item_ID 1 has invalid pixi channel count 0"},
      {"pixi zero bits", file_with("hvc1", {hvcc, ispe, full_box("pixi", 0, 0, W{}.u8(3).u8(8).u8(0).u8(8))}),
       "primary item_ID 1 has invalid pixi bits_per_channel for channel index 1"},
      {"pixi checked after the missing properties", file_with("hvc1", {hvcc, full_box("pixi", 0, 0, W{}.u8(0))}),
       "primary item_ID 1 is missing required HEIC property ispe"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(parse_heic_properties(c.file)), c.expected) << c.name;
}

// The ICC box sits between two nclx boxes. The later nclx replaces the earlier one (primaries 9,
// not 1) without clearing the ICC profile, so the two kinds are tracked separately.
TEST(PrimaryItem, LastIccAndLastNclxWinEachOnItsOwn) {
  const Buf f = file_with("hvc1", {hvcc_box(), ispe_box(64, 48), nclx_box(1, 13, 6, true), icc_box(Buf{1, 2, 3}),
                                   nclx_box(9, 16, 9, false)});
  auto p = parse_heic_properties(f);
  ASSERT_TRUE(p.has_value()) << message(p.error());
  ASSERT_TRUE(p->nclx && p->icc);
  EXPECT_EQ(p->nclx->colour_primaries, 9);
  EXPECT_EQ(std::get<IccColour>(p->icc->kind).icc_profile, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(p->spatial_extents.image_width, 64u);
}

TEST(PrimaryItem, AvifAndUncompressedProperties) {
  // 0x81 is the marker bit plus version 1. The four bytes are the whole fixed part, with no OBUs
  // after it.
  const Buf av1c = box("av1C", W{}.u8(0x81).u8(0).u8(0).u8(0));
  // The located boxes are views into the file, which must outlive them.
  const Buf avif_file = file_with("av01", {av1c, ispe_box(8, 8), full_box("pixi", 0, 0, W{}.u8(1).u8(8))});
  auto located = parse_primary_item(avif_file);
  ASSERT_TRUE(located.has_value());
  auto avif = parse_avif_properties(located->meta);
  ASSERT_TRUE(avif.has_value()) << message(avif.error());
  EXPECT_EQ(avif->pixi->bits_per_channel, (std::vector<std::uint8_t>{8}));

  const Buf uncc_v1 = full_box("uncC", 1, 0, W{}.str("rgb3"));
  // Version 0 lists its components explicitly: here one component, whose index 0 must exist in
  // cmpd. The version 1 box above carries just a profile code and needs no cmpd.
  const Buf uncc_v0 = full_box("uncC", 0, 0, W{}.u32(0).u32(1).u16(0).u8(7).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u32(0).u32(0).u32(0).u32(0).u32(0));
  const Buf cmpd = box("cmpd", W{}.u32(0));
  EXPECT_EQ(failure(parse_uncompressed_properties(file_with("unci", {}))),
            "primary item_ID 1 is missing required uncompressed property ispe");
  // The pixi here has no channel count and would be an error if it were parsed, so "ok" proves
  // that it is ignored.
  EXPECT_EQ(failure(parse_uncompressed_properties(file_with("unci", {ispe_box(2, 2), uncc_v1, full_box("pixi", 0, 0, {})}))), "ok")
      << "pixi is not read for unci";
  EXPECT_EQ(failure(parse_uncompressed_properties(file_with("unci", {ispe_box(2, 2), uncc_v0}))),
            "primary item_ID 1 is missing required cmpd property for uncC version 0");
  // A cmpd that is present but empty gets past the missing-property check, and then index 0 is out
  // of range for a list of 0 components.
  EXPECT_EQ(failure(parse_uncompressed_properties(file_with("unci", {ispe_box(2, 2), uncc_v0, cmpd}))),
            "primary item_ID 1 uncC references component index 0, but cmpd only defines 0 components");
}

// --- payload assembly ---------------------------------------------------------------------------

// A 100-byte file: ftyp (24), a free box (76 bytes, payload 32..99), whose meta follows in `tail`.
struct PayloadFile {
  Buf bytes;
  LocatedMeta located;
};

// Byte i of the free payload holds the value i and the payload starts at file offset 24 + 8 = 32,
// so file offset 32 + i reads back as i. The boxes in `extra_meta` go after iprp inside meta,
// which is how a test adds an idat.
Buf data_file(const std::vector<LocEntry>& locs, std::initializer_list<Buf> extra_meta = {}) {
  Buf free_payload(68);
  for (std::size_t i = 0; i < free_payload.size(); ++i) free_payload[i] = static_cast<std::uint8_t>(i);
  Buf children = cat({pitm(1), iloc_full(locs), iinf({infe(1, "av01"), infe(2, "unci")}), iprp({})});
  for (const auto& b : extra_meta) children.insert(children.end(), b.begin(), b.end());
  return heif_file({box("free", free_payload), full_box("meta", 0, 0, children)});
}

// Finds the meta box in `file` but extracts with the caller's `loc`, not the iloc entry stored in
// the file, so one file can serve many extent layouts. A null `reader` reads from the file bytes.
// The result is the payload as decimal bytes, each followed by a comma, and an empty payload gives
// an empty string. The "meta: " prefix separates a failed search from a failed extraction.
std::string extract(const Buf& file, const ItemLocation& loc, ItemDataReader* reader = nullptr) {
  auto located = parse_primary_item(file);
  if (!located) return "meta: " + message(from_meta_search<AvifPayloadError>(located.error()));
  auto r = extract_primary_payload(file, reader, located->payload, located->payload_offset, loc, loc.item_ID);
  if (!r) return message(r.error());
  std::string out;
  for (auto b : r->data) out += std::to_string(b) + ",";
  return out;
}

// Builds a location for item 1. Each pair is an extent's offset, relative to `base`, and its
// length.
ItemLocation loc(std::uint8_t method, std::uint64_t base, std::vector<std::pair<std::uint64_t, std::uint64_t>> extents,
                 std::uint16_t dref = 0) {
  ItemLocation l{1, method, dref, base, {}};
  for (auto [o, n] : extents) l.extents.push_back({0, o, n});
  return l;
}

TEST(ItemPayload, ExtentChecksTable) {
  // The idat payload is 7, 8, 9, so method 1 offsets count from the 7 and not from the start of
  // the file.
  const Buf f = data_file({{1, 0, 0, {{32, 2}}}}, {box("idat", W{}.u8(7).u8(8).u8(9))});
  const std::uint64_t n = f.size();
  struct Case {
    const char* name;
    ItemLocation l;
    std::string expected;
  };
  const std::string end = std::to_string(n);
  // In the first row, 30 + 2 = 32 reads 0, 1 and 30 + 10 = 40 reads 8. The overflow row fails
  // although its length is 0, so the start is computed before the length matters. Two whole-file
  // extents are each in range, but their sum of 2n is refused. A zero length yields no bytes and
  // does not mean "to the end of the file".
  const Case cases[] = {
      {"two extents concatenated", loc(0, 30, {{2, 2}, {10, 1}}), "0,1,8,"},
      {"data reference checked first", loc(2, 0, {}, 1), "primary item_ID 1 uses unsupported iloc data_reference_index 1"},
      {"method 2", loc(2, 0, {}), "primary item_ID 1 uses unsupported iloc construction_method 2"},
      {"offset overflow", loc(0, 18446744073709551615u, {{1, 0}}),
       "primary item_ID 1 iloc extent offset overflow (base_offset=18446744073709551615, extent_offset=1, extent_length=0)"},
      {"ends at the end of the file", loc(0, 0, {{n - 1, 1}}), std::to_string(f.back()) + ","},
      {"one byte past the end", loc(0, 0, {{n - 1, 2}}),
       "primary item_ID 1 iloc extent (construction_method=0, start=" + std::to_string(n - 1) + ", length=2) exceeds available bytes " + end},
      {"overlapping extents beyond the file", loc(0, 0, {{0, n}, {0, n}}),
       "primary item_ID 1 payload length " + std::to_string(2 * n) + " cannot be represented on this platform"},
      {"no extents", loc(0, 0, {}), ""},
      {"zero length is literal", loc(0, 0, {{5, 0}}), ""},
      {"idat extents", loc(1, 1, {{0, 2}}), "8,9,"},
      {"idat length bounds method 1", loc(1, 0, {{0, 4}}),
       "primary item_ID 1 iloc extent (construction_method=1, start=0, length=4) exceeds available bytes 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract(f, c.l), c.expected) << c.name;

  // The location has no extents, yet method 1 still fails, so the idat box is required before any
  // extent is looked at.
  const Buf no_idat = data_file({{1, 0, 0, {}}});
  EXPECT_EQ(extract(no_idat, loc(1, 0, {})), "primary item_ID 1 references idat-backed iloc extents but no idat box exists in meta");
}

// Serves reads from a buffer and fails the read numbered `fail_on`, counting from 1. Zero disables
// the failure, since the counter is incremented before it is compared.
class FailingReader : public ItemDataReader {
 public:
  FailingReader(const Buf& bytes, int fail_on) : bytes_(bytes), fail_on_(fail_on) {}
  std::uint64_t length() const override { return bytes_.size(); }
  bool read_exact(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (++reads_ == fail_on_) return false;
    // There is no range check here: the caller must keep offset plus size within length().
    std::copy_n(bytes_.begin() + offset, out.size(), out.begin());
    return true;
  }

 private:
  // Held by reference, so the buffer must outlive the reader.
  const Buf& bytes_;
  int fail_on_;
  int reads_ = 0;
};

TEST(ItemPayload, ReaderBackedExtents) {
  const Buf f = data_file({{1, 0, 0, {{32, 2}}}});
  FailingReader ok(f, 0);
  EXPECT_EQ(extract(f, loc(0, 32, {{0, 2}, {4, 1}}), &ok), "0,1,4,");
  // The first extent succeeds and the second read fails. The error names the second extent, at 32
  // + 4 = 36, and uses the out-of-range wording although the range fits the file. The bytes
  // already read are not returned.
  FailingReader second(f, 2);
  EXPECT_EQ(extract(f, loc(0, 32, {{0, 2}, {4, 1}}), &second),
            "primary item_ID 1 iloc extent (construction_method=0, start=36, length=1) exceeds available bytes " +
                std::to_string(f.size()));
}

TEST(ItemPayload, UncompressedPayloadCollectsRawProperties) {
  // The primary item is 2 here, and its extent starts at 32 + 1 = 33 inside the free box. No ispe
  // or uncC is linked, so extraction does not depend on them.
  Buf children = cat({pitm(2), iloc_full({{2, 0, 32, {{1, 3}}}}), iinf({infe(2, "unci")}),
                      iprp({ipco({box("cmpC", W{}.u8(1)), box("icef", W{}.u8(2)), box("cmpC", W{}.u8(3))}), ipma({{2, {1, 2, 3}}})})});
  const Buf f = heif_file({box("free", Buf(68, 5)), full_box("meta", 0, 0, children)});
  auto r = extract_uncompressed_payload(f, nullptr);
  ASSERT_TRUE(r.has_value()) << message(r.error());
  EXPECT_EQ(r->data, (std::vector<std::uint8_t>{5, 5, 5}));
  // Repeated cmpC boxes are kept in link order instead of being refused as duplicates, so the
  // second entry holds the payload byte 3.
  ASSERT_EQ(r->cmpc.size(), 2u);
  EXPECT_EQ(r->cmpc[1].payload, (std::vector<std::uint8_t>{3}));
  ASSERT_EQ(r->icef.size(), 1u);
  EXPECT_EQ(failure(extract_uncompressed_payload(file_with("hvc1", {}), nullptr)),
            "primary item_ID 1 has infe item_type hvc1, expected unci");
}

}  // namespace
}  // namespace avno::isobmff
