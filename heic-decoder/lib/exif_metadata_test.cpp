// Exif items found through their cdsc references, the TIFF header candidates of a payload and
// the IFD0 Orientation, on hand-built payloads and files.
#include <gtest/gtest.h>

#include <string>

#include "heic-decoder/isobmff/box_test_builders.h"
#include "heic-decoder/lib/exif_metadata.h"

namespace avno::heic {
namespace {

namespace b = isobmff::testing;
using b::Buf;
using b::W;

// A TIFF block with IFD0 at offset 8 holding `entries` (tag, type, count, value bytes).
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::uint32_t value;  // a SHORT with count 1 sits in the first two value bytes
};
Buf tiff(bool little, std::initializer_list<Entry> entries, const Buf& tail = {}) {
  W w;
  auto u16 = [&](std::uint32_t v) { little ? w.u8(v).u8(v >> 8) : w.u16(v); };
  // The halves go out low first for little-endian and high first for big-endian, the mirror image
  // of how Tiff::u32 joins them.
  auto u32 = [&](std::uint32_t v) { little ? (u16(v), u16(v >> 16)) : (u16(v >> 16), u16(v)); };
  w.str(little ? "II" : "MM");
  u16(42);
  // IFD0 follows the 8-byte header directly, so entry i starts at 10 + 12 * i from the header.
  u32(8);
  u16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    u16(e.tag), u16(e.type), u32(e.count);
    // A lone SHORT must fill the first two value bytes, with two bytes of padding behind. Written
    // as one big-endian 32-bit number, a 6 would land in the last two bytes and the reader would
    // see 0.
    if (e.type == 3 && e.count == 1) u16(e.value), u16(0);
    else u32(e.value);
  }
  // This is the next-IFD word, zero for none. The tail begins right behind it, at 14 + 12 *
  // entries from the header.
  u32(0);
  return w.raw(tail);
}
Entry orientation(std::uint32_t v) { return {0x0112, 3, 1, v}; }
// The payload form of an Exif item: the offset field, then the TIFF block.
Buf exif_payload(const Buf& tiff_block, std::uint32_t offset_field = 0, const Buf& before = {}) {
  // The offset field is written as given and not worked out from the bytes in between; a caller
  // that passes some must choose a matching field.
  return W{}.u32(offset_field).raw(before).raw(tiff_block);
}

TEST(ExifPayload, TiffHeaderCandidatesInOrder) {
  // Two bytes can't hold the offset field, so 0 is the only place left to try.
  EXPECT_EQ(tiff_header_candidates(Buf{1, 2}), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(tiff_header_candidates(Buf{0, 0, 0, 0, 'M', 'M'}), (std::vector<std::uint64_t>{4, 0}));
  // The offset field and the marker agree: one candidate, then 0.
  const Buf marked = W{}.u32(6).str("Exif").u16(0).raw(tiff(false, {}));
  // The field gives 6 + 4 = 10, and the marker at 4 plus its six bytes also gives 10.
  EXPECT_EQ(tiff_header_candidates(marked), (std::vector<std::uint64_t>{10, 0}));
  // A payload starting with the TIFF header: the field reads as a huge offset, no marker.
  const Buf bare = tiff(true, {orientation(3)});
  // The bytes \"II\", 42, 0 read as a big-endian number are 0x49492A00. That candidate lies far
  // past the end, and the header is found through the final 0.
  EXPECT_EQ(tiff_header_candidates(bare), (std::vector<std::uint64_t>{0x49492A00ull + 4, 0}));
  const Buf wrong_field = W{}.u32(100).str("xxExif").u16(0).raw(tiff(true, {}));
  // The field gives 104. The marker starts at 6, behind the field and two filler bytes, which
  // gives 12. The wrong offset is still tried first.
  EXPECT_EQ(tiff_header_candidates(wrong_field), (std::vector<std::uint64_t>{104, 12, 0}));
  EXPECT_EQ(tiff_header_candidates(Buf{0xFF, 0xFF, 0xFF, 0xFF}), (std::vector<std::uint64_t>{0x100000003ull, 0}));
}

TEST(ExifPayload, OrientationOfIfd0) {
  struct Case {
    const char* name;
    Buf payload;
    std::optional<std::uint16_t> expected;
  };
  // Several cases put another entry ahead of the one that counts, which checks both the 12-byte
  // step and that an unusable entry is skipped without ending the search.
  const Case cases[] = {
      {"big-endian count 1 behind a zero offset field", exif_payload(tiff(false, {orientation(6)})), 6},
      {"little-endian", exif_payload(tiff(true, {{0x0100, 4, 1, 640}, orientation(8)})), 8},
      {"no offset field at all", tiff(true, {orientation(3)}), 3},
      {"behind the Exif marker", W{}.u32(6).str("Exif").u16(0).raw(tiff(false, {orientation(5)})), 5},
      {"a LONG Orientation is ignored", exif_payload(tiff(false, {{0x0112, 4, 1, 6}})), std::nullopt},
      {"0 and 9 are skipped, a later entry counts", exif_payload(tiff(false, {orientation(0), orientation(9), orientation(2)})), 2},
      {"count 0 is skipped", exif_payload(tiff(false, {{0x0112, 3, 0, 6}})), std::nullopt},
      // Count 2: the values lie at offset 26 from the header (after one entry and the next-IFD word).
      {"count 2 reads the value offset", exif_payload(tiff(false, {{0x0112, 3, 2, 26}}, W{}.u16(7).u16(1))), 7},
      {"value offset past the end", exif_payload(tiff(false, {{0x0112, 3, 2, 4000}})), std::nullopt},
      {"no Orientation entry", exif_payload(tiff(true, {{0x0110, 2, 4, 0}})), std::nullopt},
      {"not a TIFF header", exif_payload(W{}.str("MI").u16(42).u32(8)), std::nullopt},
      {"IFD offset past the end", exif_payload(W{}.str("MM").u16(42).u32(0xFFFFFFF0)), std::nullopt},
      {"empty", Buf{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(exif_orientation_in_payload(c.payload), c.expected) << c.name;
  // Only a SHORT counts, in either byte order; a LONG written little-endian starts with the
  // bytes of the same value as a SHORT.
  for (const bool little : {false, true}) {
    // In little-endian a LONG of 6 begins with 06 00, which would pass as a SHORT of 6, so only
    // the type check turns it down. In big-endian the same two bytes are 00 00, and the range
    // check alone would hide a missing type check.
    const struct {
      const char* name;
      Buf payload;
      std::optional<std::uint16_t> expected;
    } orders[] = {
        {"SHORT", exif_payload(tiff(little, {orientation(6)})), 6},
        {"LONG", exif_payload(tiff(little, {{0x0112, 4, 1, 6}})), std::nullopt},
        {"LONG, then SHORT", exif_payload(tiff(little, {{0x0112, 4, 1, 6}, orientation(3)})), 3},
        {"BYTE", exif_payload(tiff(little, {{0x0112, 1, 1, 6}})), std::nullopt},
    };
    for (const auto& c : orders)
      EXPECT_EQ(exif_orientation_in_payload(c.payload), c.expected) << c.name << (little ? " in II" : " in MM");
  }
  // Every truncation of a valid payload is read safely; only the whole entry answers.
  const Buf whole = exif_payload(tiff(false, {orientation(6)}));
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const Buf part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    const auto v = exif_orientation_in_payload(part);
    // The sum is the offset field, the TIFF header, the entry count and the first 10 bytes of the
    // entry: 24 of the 30 bytes. Shorter parts must give nothing.
    EXPECT_TRUE(!v || n >= 4 + 8 + 2 + 10) << n;
  }
}

// A file whose primary item 1 is described by the given items 2, 3, ... (all in one mdat).
struct Described {
  // The id in this box must be 2 plus the item's position in the list, because file_with gives out
  // ids by position in the location and reference boxes.
  Buf infe;  // with the item's id
  Buf payload;
  // Any value other than 0 places the data outside this file.
  std::uint16_t data_reference_index = 0;
  // The item the cdsc reference points to; 1 is the primary item.
  std::uint16_t describes = 1;
};
Buf mime_infe(std::uint16_t id, const std::string& name, const std::string& content_type) {
  // The fields after the version and flags are the item id, the protection index, the type, the
  // name and the content type, the last two ended by a zero byte.
  return b::full_box("infe", 2, 0, W{}.u16(id).u16(0).str("mime").cstr(name).cstr(content_type));
}
Buf file_with(const std::vector<Described>& items, std::initializer_list<Buf> primary_props = {}) {
  // The location box holds absolute file offsets, which depend on the size of the meta box itself.
  // So the box is built by a function of the data offset and can be made twice.
  auto meta_at = [&](std::uint64_t data_offset) {
    // Item 1 owns the single filler byte at the start of the data, so the first described payload
    // begins one byte later.
    std::vector<b::LocEntry> locs{{1, 0, 0, {{data_offset, 1}}}};
    Buf infes = b::infe(1, "hvc1");
    Buf refs;
    std::uint64_t at = data_offset + 1;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto id = static_cast<std::uint16_t>(2 + i);
      locs.push_back({id, 0, 0, {{at, items[i].payload.size()}}, items[i].data_reference_index});
      at += items[i].payload.size();
      infes.insert(infes.end(), items[i].infe.begin(), items[i].infe.end());
      const Buf r = b::ref("cdsc", id, {items[i].describes});
      refs.insert(refs.end(), r.begin(), r.end());
    }
    const Buf iinf = b::full_box("iinf", 0, 0, W{}.u16(1 + items.size()).raw(infes));
    std::vector<std::uint8_t> links;
    // Property links count from 1, in the order of the properties in ipco.
    for (std::size_t i = 0; i < primary_props.size(); ++i) links.push_back(static_cast<std::uint8_t>(i + 1));
    return b::meta({b::box("hdlr", Buf(20, 0)), b::pitm(1), iinf, b::iloc_full(locs),
                    b::iprp({b::box("ipco", b::cat(primary_props)), b::ipma({{1, links}})}),
                    b::full_box("iref", 0, 0, refs)});
  };
  Buf data{0xAA};
  for (const Described& d : items) data.insert(data.end(), d.payload.begin(), d.payload.end());
  // The first build, with offset 0, only measures the size; the 8 is the mdat box header. This
  // works only while the size of the meta box does not depend on the offset written into it.
  const std::uint64_t head = b::heif_file({}).size() + meta_at(0).size() + 8;
  return b::heif_file({meta_at(head), b::box("mdat", data)});
}

TEST(ExifItems, FoundThroughTheirReferences) {
  const Buf six = exif_payload(tiff(false, {orientation(6)}));
  const Buf none = exif_payload(tiff(false, {}));
  // Two items: only the second has an orientation; the payload comes from the first.
  const Buf two = file_with({{b::infe(2, "Exif"), none}, {b::infe(3, "Exif"), six}});
  EXPECT_EQ(collect_exif_payloads(two).size(), 2u);
  EXPECT_EQ(primary_exif_orientation(two), 6);
  // The first payload wins although it has no orientation, since a valid header is enough here.
  // The result lacks the four bytes of the offset field and so equals the bare TIFF block.
  EXPECT_EQ(primary_exif_payload(two), tiff(false, {}));

  struct Case {
    const char* name;
    Described item;
    bool counts;
  };
  // Each case changes one thing about the item while the payload stays the same, so a missing
  // result comes from the item lookup and not from the TIFF reader.
  const Case cases[] = {
      {"Exif item", {b::infe(2, "Exif"), six}, true},
      {"mime named exif in capitals", {mime_infe(2, "EXIF", "text/plain"), six}, true},
      {"mime application/exif with capitals", {mime_infe(2, "", "Application/EXIF"), six}, true},
      {"mime image/tiff", {mime_infe(2, "", "image/tiff"), six}, true},
      {"content type with a parameter", {mime_infe(2, "", "application/exif; x=1"), six}, false},
      {"content type with a trailing space", {mime_infe(2, "", "image/tiff "), six}, false},
      {"other mime type", {mime_infe(2, "xmp", "application/rdf+xml"), six}, false},
      {"data in another file", {b::infe(2, "Exif"), six, 1}, false},
      {"describes another item", {b::infe(2, "Exif"), six, 0, 7}, false},
      {"an item without a type", {b::infe(2, "Exif", 1), six}, false},
  };
  for (const Case& c : cases) {
    const Buf file = file_with({c.item});
    EXPECT_EQ(primary_exif_orientation(file), c.counts ? std::optional<std::uint16_t>(6) : std::nullopt) << c.name;
    EXPECT_EQ(find_exif_orientation(file).found, c.counts) << c.name;
  }
}

TEST(ExifItems, RotationOrMirrorOfThePrimaryItem) {
  const Buf six = exif_payload(tiff(false, {orientation(6)}));
  struct Case {
    const char* name;
    std::vector<Buf> props;
    bool rotated_or_mirrored;
  };
  // The irot value counts quarter turns, so 1 is 90 degrees and 0 leaves the picture as it is. A
  // clap only crops, so it must not set the flag.
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"irot of 0", {b::box("irot", {0})}, false},
      {"irot of 90", {b::box("irot", {1})}, true},
      {"imir", {b::box("imir", {0})}, true},
      {"clap only", {b::box("clap", W{}.u32(1).u32(1).u32(1).u32(1).u32(0).u32(1).u32(0).u32(1))}, false},
  };
  for (const Case& c : cases) {
    // file_with takes an initializer_list, which can't be made from a vector, so only the first
    // property of a case is passed on.
    const Buf file = c.props.empty() ? file_with({{b::infe(2, "Exif"), six}})
                                     : file_with({{b::infe(2, "Exif"), six}}, {c.props[0]});
    const ExifOrientationInfo info = find_exif_orientation(file);
    EXPECT_TRUE(info.found) << c.name;
    // The Exif value is reported unchanged even when the flag is set; deciding not to apply it is
    // left to the caller.
    EXPECT_EQ(info.orientation, 6) << c.name;
    EXPECT_EQ(info.primary_rotated_or_mirrored, c.rotated_or_mirrored) << c.name;
  }
}

TEST(ExifItems, BrokenFilesHaveNoExif) {
  const Buf six = exif_payload(tiff(false, {orientation(6)}));
  const Buf good = file_with({{b::infe(2, "Exif"), six}});
  // The payload is the last thing in the file and ends with a 2-byte pad and the next-IFD word.
  // The longest part loses at most three bytes, so its orientation value is still there, and the
  // item must be refused because it is incomplete.
  for (std::size_t n = 0; n < good.size(); n += 3) {
    const Buf part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(find_exif_orientation(part).found) << n;
  }
  EXPECT_FALSE(find_exif_orientation(Buf{}).found);
  EXPECT_FALSE(primary_exif_payload(b::heif_file({})).has_value());
}

}  // namespace
}  // namespace avno::heic
