// Generic decompression of unci payloads against the layout's budget, the payload size rules
// and the payload cursor, on small hand-made inputs.
#include <gtest/gtest.h>

#include "heic-decoder/lib/generic_compression.h"
#include "heic-decoder/lib/uncompressed_readers.h"
#include "heic-decoder/lib/uncompressed_test_files.h"

namespace avno::heic {
namespace {

namespace t = testing;
using K = UncompressedChannelKind;
using Buf = std::vector<std::uint8_t>;

// An 8-bit monochrome image of 16 x `height` in component interleave: D = 16 x height bytes.
struct Mono {
  std::vector<UncompressedComponent> components{{K::Monochrome, 8, 0}};
  UncompressedDecodeContext ctx;
  // The default height gives a budget of 256 bytes. A row_align of 2^20 inflates the declared size
  // while the samples stay at 16 bytes per row.
  explicit Mono(std::uint32_t height = 16, std::uint32_t row_align = 0) {
    ctx.components = components;
    ctx.tiles = {1, 1, 16, height, 16, row_align, 0};
    ctx.width = 16;
    ctx.height = height;
  }
};

// The property payload of a box from the writer (its 8-byte header dropped).
isobmff::RawProperty raw(const Buf& box, std::uint64_t offset = 100) { return {Buf(box.begin() + 8, box.end()), offset}; }

// Uses item ID 7, which the duplicate-property messages repeat. Without cmpC the result is a view
// of `payload`, so a caller that inspects it must pass a buffer that outlives the call.
std::expected<GenericPayload, UncompressedDecodeError> run(const std::vector<isobmff::RawProperty>& cmpc,
                                                           const std::vector<isobmff::RawProperty>& icef, const Buf& payload,
                                                           const Mono& m = Mono{}) {
  return decompress_generic_payload(7, {cmpc, icef}, payload, m.ctx);
}

// A call that succeeds by mistake yields "(success)", so the comparison fails with readable text
// and no absent error is accessed.
std::string error_of(const std::expected<GenericPayload, UncompressedDecodeError>& r) {
  return r ? std::string("(success)") : message(r.error());
}

// A pattern that steps by 7 modulo 256: seed 1 gives 1, 8, 15 and seed 2 gives 2, 9, 16. Different
// seeds let a test notice units joined in the wrong order.
Buf bytes(std::size_t n, std::uint8_t seed = 1) {
  Buf b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

TEST(GenericCompression, UnitsDecompressWithinTheLayoutBudget) {
  // Exactly the budget of the default Mono, 16 x 16 bytes, so decoding ends through the one-byte
  // probe and not inside the loop.
  const Buf plain = bytes(256);
  const std::pair<const char*, const char*> types[] = {{"zlib", "zlib"}, {"defl", "deflate"}, {"brot", "brotli"}};
  for (const auto& [type, name] : types) {
    SCOPED_TRACE(type);
    auto exact = run({raw(t::cmpc_box(type, 0))}, {}, t::compress(type, plain));
    ASSERT_TRUE(exact.has_value()) << error_of(exact);
    EXPECT_EQ(std::get<Buf>(*exact), plain);
    Buf more = plain;  // one byte more than D
    more.push_back(9);
    EXPECT_EQ(error_of(run({raw(t::cmpc_box(type, 0))}, {}, t::compress(type, more))),
              std::string(name) +
                  " generic-compressed unit 0 decompresses to more than the 256-byte output budget, exceeding the "
                  "limit across units");
  }
  // Without cmpC the payload is handed back as it is (an icef alone is ignored).
  auto plain_view = run({}, {raw(t::icef_box({{0, 1}}, 0, 0))}, plain);
  ASSERT_TRUE(plain_view.has_value());
  // Equal pointers prove that the bytes were not copied.
  EXPECT_EQ(payload_bytes(*plain_view).data(), plain.data());

  // Units of 10, 20 and 30 bytes at implied offsets 0, 10 and 30; one-byte size fields.
  const Buf a = t::compress("zlib", bytes(100, 1)), b = t::compress("zlib", bytes(100, 2));
  Buf two = a;
  two.insert(two.end(), b.begin(), b.end());
  // Size code 0 stores a size in one byte, so both compressed units have to stay below 256 bytes.
  const auto units = raw(t::icef_box({{0, a.size()}, {0, b.size()}}, 0, 0));
  // Unit type 2 is one of the two that demand an icef property.
  auto joined = run({raw(t::cmpc_box("zlib", 2))}, {units}, two);
  ASSERT_TRUE(joined.has_value()) << error_of(joined);
  Buf expected = bytes(100, 1);
  const Buf second = bytes(100, 2);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(std::get<Buf>(*joined), expected);
  // The budget spans the units: 200 + 100 bytes against 256.
  Buf three = two;
  three.insert(three.end(), b.begin(), b.end());
  // The first two units leave 56 bytes of the 256. The third fills those, and the probe then finds
  // a further byte.
  EXPECT_EQ(error_of(run({raw(t::cmpc_box("zlib", 2))}, {raw(t::icef_box({{0, a.size()}, {0, b.size()}, {0, b.size()}}, 0, 0))}, three)),
            "zlib generic-compressed unit 2 decompresses to more than the 256-byte output budget, exceeding the limit "
            "across units");
  // Implied offsets: the third unit starts where the first two end.
  Buf short_third = two;
  // The third unit declares 30 bytes but only 29 are present, so its range ends one byte past the
  // payload. Ranges are checked unit by unit, so the first two units are decoded before this error
  // appears.
  short_third.resize(two.size() + 29);
  EXPECT_EQ(error_of(run({raw(t::cmpc_box("zlib", 0))}, {raw(t::icef_box({{0, a.size()}, {0, b.size()}, {0, 30}}, 0, 0))},
                         short_third)),
            "generic-compressed unit 2 range " + std::to_string(two.size()) + ".." + std::to_string(two.size() + 30) +
                " exceeds payload size " + std::to_string(two.size() + 29));
  // A unit ending at the payload's end is taken; one byte further is not.
  EXPECT_TRUE(run({raw(t::cmpc_box("zlib", 0))}, {raw(t::icef_box({{0, a.size()}}, 3, 3))}, a).has_value());
  // Codes 3 and 3 store explicit 4-byte offsets and sizes. Moving the start from 0 to 1 with the
  // size unchanged pushes the end one byte too far.
  EXPECT_EQ(error_of(run({raw(t::cmpc_box("zlib", 0))}, {raw(t::icef_box({{1, a.size()}}, 3, 3))}, a)),
            "generic-compressed unit 0 range 1.." + std::to_string(a.size() + 1) + " exceeds payload size " +
                std::to_string(a.size()));
  // Offset 2^64 - 1 needs the 64-bit offset code 4. parse_icef accepts the entry, as it sums only
  // sizes, and the range check in the unit loop refuses it.
  EXPECT_EQ(error_of(run({raw(t::cmpc_box("zlib", 0))}, {raw(t::icef_box({{~0ull, 1}}, 4, 0))}, a)),
            "generic-compressed unit 0 range overflow for offset 18446744073709551615 and size 1");
}

// Exact texts are compared, so the cases also pin down which check fires first. The stream `z`
// itself decodes to 16 bytes, well within the budget, so a case that uses it fails because of its
// properties.
TEST(GenericCompression, MalformedPropertiesAndStreamsAreRefused) {
  const Buf z = t::compress("zlib", bytes(16));
  const auto cmpc = raw(t::cmpc_box("zlib", 0));
  Buf cut = z;
  cut.resize(z.size() / 2);
  Buf corrupt = z;
  // Byte 3 lies behind the two-byte zlib header, so the damage is in the deflate data.
  corrupt[3] ^= 0xFF;
  Buf short_cmpc = raw(t::cmpc_box("zlib", 0)).payload;
  // Removes the unit type byte, leaving 8 of the 9 required bytes.
  short_cmpc.pop_back();
  Buf icef_version = raw(t::icef_box({}, 0, 0)).payload;
  icef_version[0] = 1;
  Buf bad_offset_code = raw(t::icef_box({}, 0, 0)).payload;
  // Gives 0xA0: offset code 5, the first value without a width, and size code 0.
  bad_offset_code[4] = 5 << 5;
  Buf bad_size_code = raw(t::icef_box({}, 0, 0)).payload;
  // Gives 0x14: offset code 0, which is valid, and size code 5, which is not.
  bad_size_code[4] = 5 << 2;
  Buf many = raw(t::icef_box({}, 0, 0)).payload;  // 65537 one-byte sizes of 0
  // The count is big-endian in bytes 5 to 8, so 00 01 00 01 reads as 65537.
  many[6] = 1, many[8] = 1;
  // Supplies one size byte for every declared unit. Without them the table-length check would fail
  // before the unit limit is reached.
  many.resize(many.size() + 65537);
  // The sizes 2^64 - 1 and 2 cannot be summed in 64 bits, so parsing stops at unit 1 although the
  // offsets are implied and never stored.
  Buf huge_sizes = raw(t::icef_box({{0, ~0ull}, {0, 2}}, 0, 4)).payload;
  struct Case {
    const char* name;
    std::vector<isobmff::RawProperty> cmpc, icef;
    Buf payload;
    const char* text;
  };
  const Case cases[] = {
      {"duplicate cmpC", {cmpc, cmpc}, {}, z, "primary item_ID 7 has duplicate cmpC properties"},
      {"duplicate icef", {cmpc}, {raw(t::icef_box({}, 0, 0)), raw(t::icef_box({}, 0, 0))}, z,
       "primary item_ID 7 has duplicate icef properties"},
      {"cmpC of 8 bytes", {{short_cmpc, 100}}, {}, z, "cmpC payload too small at offset 100 (available: 8, required: 9)"},
      {"cmpC version", {raw(t::cmpc_box("zlib", 0, 1))}, {}, z, "unsupported cmpC full box version 1 at offset 100"},
      {"unit type 5", {raw(t::cmpc_box("zlib", 5))}, {}, z, "unsupported cmpC compressed_unit_type 5 at offset 100"},
      {"icef of 8 bytes", {cmpc}, {{Buf(8), 200}}, z, "icef payload too small at offset 200 (available: 8, required: 9)"},
      {"icef version", {cmpc}, {{icef_version, 200}}, z, "unsupported icef full box version 1 at offset 200"},
      {"offset code", {cmpc}, {{bad_offset_code, 200}}, z, "unsupported icef unit_offset_code 5 at offset 200"},
      {"size code", {cmpc}, {{bad_size_code, 200}}, z, "unsupported icef unit_size_code 5 at offset 200"},
      {"implied offset overflow", {cmpc}, {{huge_sizes, 200}}, z,
       "icef implied offset overflow while parsing unit 1 at offset 200"},
      {"unknown type", {raw(t::cmpc_box("lz4 ", 0))}, {}, z,
       "unsupported cmpC compression_type lz4  for generic-compressed uncompressed (`unci`) payload"},
      {"image-pixel", {raw(t::cmpc_box("zlib", 4))}, {}, z,
       "unsupported cmpC compressed_unit_type 4 (image-pixel) for generic-compressed uncompressed (`unci`) payload"},
      {"row units without icef", {raw(t::cmpc_box("zlib", 3))}, {}, z,
       "cmpC compressed_unit_type 3 requires associated icef unit entries"},
      {"too many units", {cmpc}, {{many, 200}}, z,
       "generic-compressed payload declares 65537 units, exceeding the 65536-unit limit"},
      {"truncated stream", {cmpc}, {}, cut, "failed to decompress zlib generic-compressed unit 0: unexpected end of compressed data"},
      {"large window", {raw(t::cmpc_box("brot", 0))}, {}, Buf{0x11, 0, 0},
       "brotli generic-compressed unit 0 uses the unsupported large-window extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(run(c.cmpc, c.icef, c.payload)), c.text);
  }
  // Only the start of the text is compared, because the rest comes from zlib.
  EXPECT_EQ(error_of(run({cmpc}, {}, corrupt)).rfind("failed to decompress zlib generic-compressed unit 0: ", 0), 0u);
  Buf entries = raw(t::icef_box({{0, 1}, {0, 2}}, 3, 3)).payload;
  // Two entries of 4 + 4 bytes need 16; removing 8 leaves room for one.
  entries.resize(entries.size() - 8);
  EXPECT_EQ(error_of(run({cmpc}, {{entries, 200}}, z)),
            "icef payload too small for 2 unit entries at offset 200 (available: 8, required: 16)");
}

TEST(GenericCompression, TheLayoutLimitFollowsTheSampleBytes) {
  // 16 rows of 2^20 bytes: 16 MiB for 256 bytes of samples is allowed; 17 rows are not.
  const Buf z = t::compress("zlib", bytes(16));
  // The limit is inclusive: 16 x 2^20 is exactly 16777216, while 17 x 2^20 is 17825792. Both
  // images have far less than 2 MiB of samples, so the fixed 16 MiB limit applies.
  const Mono at_limit(16, 1u << 20), over(17, 1u << 20);
  auto ok = run({raw(t::cmpc_box("zlib", 0))}, {}, z, at_limit);
  ASSERT_TRUE(ok.has_value()) << error_of(ok);
  // The budget is an upper bound only: a stream of 16 bytes is accepted for a 16 MiB layout, and
  // the result is not padded to the declared size.
  EXPECT_EQ(std::get<Buf>(*ok), bytes(16));
  EXPECT_EQ(error_of(run({raw(t::cmpc_box("zlib", 0))}, {}, z, over)),
            "generic-compressed layout declares 17825792 bytes for 272 bytes of samples, exceeding the 16777216-byte limit");
}

TEST(UncompressedSizeRules, PlaneSizesGroupsAndPayloadBits) {
  const std::vector<UncompressedComponent> ycc{{K::Luma, 8, 0}, {K::ChromaBlue, 8, 0}, {K::ChromaRed, 8, 0}};
  auto one = tile_component_plane_sizes(ycc, {1, 1, 4, 4, 4, 0, 0}, 0, 2);
  ASSERT_TRUE(one.has_value());
  // With 2x2 subsampling a 4x4 tile has 16 luma bytes and 2 x 2 bytes in each chroma plane.
  EXPECT_EQ(one->bytes, (std::vector<std::uint64_t>{16, 4, 4}));
  auto tiled = tile_component_plane_sizes(ycc, {2, 2, 2, 2, 4, 4, 0}, 0, 2);
  // Rows are padded to 4 bytes: luma has two rows of 2 bytes and takes 8, chroma has one row of 1
  // byte and takes 4.
  EXPECT_EQ(tiled->bytes, (std::vector<std::uint64_t>{8, 4, 4}));
  auto padded = tile_component_plane_sizes(ycc, {2, 2, 2, 2, 4, 4, 16}, 16, 2);
  // The same planes are each rounded up to 16 bytes by the tile alignment.
  EXPECT_EQ(padded->bytes, (std::vector<std::uint64_t>{16, 16, 16}));
  // The third component value is a storage size in bytes, so a 12-bit sample takes 16 bits in 2
  // bytes and 24 bits in 3.
  EXPECT_EQ(*stored_sample_bits({K::Red, 12, 2}), 16u);
  EXPECT_EQ(*stored_sample_bits({K::Red, 12, 3}), 24u);

  const std::vector<UncompressedComponent> aligned_then_packed{{K::Red, 8, 1}, {K::Green, 3, 0}};
  EXPECT_EQ(*pixel_group_bits(aligned_then_packed, 0), 11u);
  // The byte-aligned red sample makes a following pixel start at a byte boundary, so nine pixels
  // take 16 bits and the last takes 11: 9 x 16 + 11 = 155.
  EXPECT_EQ(*pixel_group_run_bits(aligned_then_packed, 10), 155u);
  EXPECT_EQ(*pixel_group_run_bits(aligned_then_packed, 0), 0u);

  const std::vector<UncompressedComponent> multi_y{{K::Luma, 8, 0}, {K::ChromaBlue, 8, 0}, {K::Luma, 8, 0}, {K::ChromaRed, 8, 0}};
  // Eight pixels form four horizontal pairs, and a pair holds two luma, one Cb and one Cr sample
  // of 8 bits: 4 x 32 = 128.
  EXPECT_EQ(*uncompressed_payload_bits(multi_y, 1, 5, 4, 2), 128u);
  const std::vector<UncompressedComponent> ycc10{{K::Luma, 10, 0}, {K::ChromaBlue, 10, 0}, {K::ChromaRed, 10, 0}};
  // Eight luma samples and two for each chroma plane, at 10 bits: 80 + 20 + 20 = 120, with no
  // padding counted.
  EXPECT_EQ(*uncompressed_payload_bits(ycc10, 2, 0, 4, 2), 120u);
  EXPECT_EQ(*uncompressed_payload_bits({}, 0, 0, 4, 2), 0u);
  EXPECT_EQ(message(uncompressed_payload_bits(ycc, 3, 0, 4, 2).error()),
            "unsupported uncC sampling_type 3 for Cb/Cr component decoding");
  EXPECT_EQ(message(tile_component_plane_sizes(ycc, {1, 1, 3, 4, 3, 0, 0}, 0, 2).error()),
            "Cb tile extent 3x4 is not divisible by subsampling 2x2");
}

TEST(UncompressedPayloadCursor, SamplesAndPadding) {
  const Buf a5{0xA5}, be{0x12, 0x34}, low{0x03, 0xFF}, ones{0xFF, 0xFF};
  UncompressedPayloadCursor c{a5};
  // Bits are taken from the most significant end, so 0xA5 gives 0xA and then 0x5.
  EXPECT_EQ(*read_payload_sample(c, {K::Red, 4, 0}), 0xA);
  EXPECT_EQ(*read_payload_sample(c, {K::Red, 4, 0}), 0x5);
  EXPECT_EQ(message(read_payload_sample(c, {K::Red, 4, 0}).error()),
            "uncompressed payload is truncated while reading 4-bit sample (only 0 bits remain)");
  UncompressedPayloadCursor d{be};
  EXPECT_EQ(*read_payload_sample(d, {K::Red, 16, 0}), 0x1234);
  // A 10-bit sample stored in 2 bytes sits in the low bits. Both inputs give 0x3FF, which shows
  // that the upper six bits are ignored.
  for (const Buf* in : {&low, &ones}) {
    UncompressedPayloadCursor e{*in};
    EXPECT_EQ(*read_payload_sample(e, {K::Red, 10, 2}), 0x3FF);
  }
  UncompressedPayloadCursor f{be};
  EXPECT_EQ(*read_payload_sample(f, {K::Red, 3, 0}), 0);
  // Three of the 16 bits are gone, so a 16-bit read finds 13.
  EXPECT_EQ(message(read_payload_sample(f, {K::Red, 16, 0}).error()),
            "uncompressed payload is truncated while reading 16-bit sample (only 13 bits remain)");

  // Three packed 3-bit samples end their row after 2 bytes, or 4 with a row alignment of 4.
  const Buf row(8, 0);
  for (std::uint32_t align : {0u, 4u}) {
    UncompressedPayloadCursor g{row};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(read_payload_sample(g, {K::Red, 3, 0}).has_value());
    ASSERT_TRUE(align_row_end(g, align).has_value());
    // Nine bits round up to 2 bytes without alignment, and to 4 bytes with an alignment of 4.
    EXPECT_EQ(g.bit_position, align == 0 ? 16u : 32u);
  }
  // A tile ending 13 bytes after its start skips 3 bytes to an alignment of 8.
  const Buf tile(32, 0);
  UncompressedPayloadCursor h{tile};
  // Tile alignment counts from tile_start and not from the start of the payload: from byte 15 the
  // cursor moves to byte 18, which is 16 bytes into the tile, where alignment to the payload would
  // stop at 16.
  h.tile_start = 2;
  h.bit_position = 15 * 8;
  ASSERT_TRUE(align_tile_end(h, 0).has_value());
  // An alignment of 0 leaves the position unchanged.
  EXPECT_EQ(h.bit_position, 120u);
  ASSERT_TRUE(align_tile_end(h, 8).has_value());
  EXPECT_EQ(h.bit_position, 18u * 8);
  h.pixel_start = 0;
  EXPECT_EQ(message(pad_pixel_to_size(h, 4).error()), "uncC pixel_size 4 is smaller than decoded pixel payload (144 bits)");
  // The payload has 256 bits and the cursor stands at 144, which leaves 112, fewer than the 15 x 8
  // = 120 requested.
  EXPECT_EQ(message(skip_payload_bytes(h, 15).error()),
            "uncompressed payload is truncated while skipping 120 bits (only 112 bits remain)");
  UncompressedPlanes planes;
  EXPECT_EQ(message(store_channel_sample(planes, K::Red, 0, 1).error()), "decoded channel buffer for red was not initialized");
  // Index 4 of the planes is the slot for red. With four samples the last valid index is 3, so
  // storing at 4 tests the first one beyond the end.
  planes[4].resize(4);
  EXPECT_EQ(message(store_channel_sample(planes, K::Red, 4, 1).error()), "decoded sample index 4 exceeds red channel length 4");
  // A padded channel is accepted without a buffer and at an index that would be out of range for
  // red.
  EXPECT_TRUE(store_channel_sample(planes, K::Padded, 99, 1).has_value());
}

}  // namespace
}  // namespace avno::heic
