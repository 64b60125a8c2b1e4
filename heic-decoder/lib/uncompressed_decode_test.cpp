// Uncompressed (unci) files written from their layouts by the test writer decode to their source
// samples exactly, compressed or not; the refusals carry their texts.
#include <gtest/gtest.h>

#include "heic-decoder/isobmff/box_test_builders.h"
#include "heic-decoder/lib/heif_probe.h"
#include "heic-decoder/lib/storage_decode.h"
#include "heic-decoder/lib/uncompressed_decode.h"
#include "heic-decoder/lib/uncompressed_test_files.h"

namespace avno::heic {
namespace {

namespace t = testing;
namespace b = isobmff::testing;
using C = t::UnciComponent;

// Each entry is a component type and its bit depth: 4, 5, 6 are R, G, B and 1, 2, 3 are Y, Cb, Cr.
// Further down 0 is monochrome, 7 alpha and 12 padding. A third number, where given, is the
// component's alignment in bytes.
const std::vector<C> kRgb8{{4, 8}, {5, 8}, {6, 8}};
const std::vector<C> kYcc8{{1, 8}, {2, 8}, {3, 8}};

// The table fills this by position, so the order of the fields matters. In the row ending `2, 0,
// 0, 4, 8, 2, 2` the numbers are sampling 2, interleave 0, pixel_size 0, row alignment 4, tile
// alignment 8 and a grid of 2x2 tiles.
struct Layout {
  const char* name;
  std::uint32_t width, height;
  std::vector<C> components;
  std::uint8_t sampling, interleave;
  // Zero means no fixed pixel size or no alignment, and a 1x1 grid is an untiled image, so plain
  // layouts can stop after the interleave type.
  std::uint32_t pixel_size = 0, row_align = 0, tile_align = 0, tile_columns = 1, tile_rows = 1;
};

// `make_unci_source` takes just the extent, components, sampling and interleave. The alignments
// and the tile grid are copied over afterwards, and must be in place before a file is written from
// the source.
t::UnciSource source_of(const Layout& l) {
  t::UnciSource s = t::make_unci_source(l.width, l.height, l.components, l.sampling, l.interleave);
  s.pixel_size = l.pixel_size;
  s.row_align = l.row_align;
  s.tile_align = l.tile_align;
  s.tile_columns = l.tile_columns;
  s.tile_rows = l.tile_rows;
  return s;
}

// Compares in both directions: each source plane must come back sample for sample, and the set of
// present kinds must match the source's. The comparison covers whole vectors, so for 4:2:2 and
// 4:2:0 the source's chroma planes must be at full resolution too. A failed ASSERT leaves this
// helper but not the calling test, so the remaining layouts still run.
void expect_planes(const t::UnciSource& s, const t::Buf& file) {
  auto image = decode_uncompressed_image(file);
  ASSERT_TRUE(image.has_value()) << message(image.error());
  // The component type doubles as the index of the decoded plane, with no mapping between the two.
  for (const auto& [type, plane] : s.planes) EXPECT_EQ(image->planes[type], plane) << "component type " << type;
  // Catches a kind reported without a source plane. For RGB, kinds 4, 5 and 6 must be present and
  // every other kind absent.
  for (std::size_t k = 0; k < kUncompressedPlaneKinds; ++k)
    EXPECT_EQ(image->present[k], s.planes.count(static_cast<std::uint16_t>(k)) == 1) << k;
}

// Runs 19 layouts, each written once plain and once per compression, which makes 76 decodes.
TEST(UncompressedDecode, EveryLayoutDecodesToItsSourceCompressedOrNot) {
  // Alignments count bytes. In the packed rgb10 row, 6 pixels over 3 tile columns give tiles 2
  // pixels wide, so a tile row holds 2 x 30 = 60 bits and fills 8 bytes, already a multiple of its
  // row alignment of 4. The 1-bit monochrome image is 9 wide so that a row runs past a byte
  // boundary.
  const Layout layouts[] = {
      {"component rgb8", 5, 3, kRgb8, 0, 0},
      {"component 4:2:0 tiles, row and tile alignment", 8, 4, kYcc8, 2, 0, 0, 4, 8, 2, 2},
      {"component 4:2:2 10-bit", 6, 2, {{1, 10}, {2, 10}, {3, 10}}, 1, 0},
      {"pixel rgba8", 4, 3, {{4, 8}, {5, 8}, {6, 8}, {7, 8}}, 0, 1},
      {"pixel rgb8 pixel_size 4", 3, 2, kRgb8, 0, 1, 4},
      {"pixel rgb16", 3, 2, {{4, 16}, {5, 16}, {6, 16}}, 0, 1},
      {"pixel rgb10 packed, row aligned, 3x1 tiles", 6, 2, {{4, 10}, {5, 10}, {6, 10}}, 0, 1, 0, 4, 0, 3, 1},
      {"pixel monochrome 1-bit", 9, 3, {{0, 1}}, 0, 1},
      {"pixel rgb with a padded component", 3, 3, {{4, 8}, {5, 8}, {6, 8}, {12, 8}}, 0, 1},
      {"mixed 4:2:0", 6, 4, kYcc8, 2, 2},
      {"mixed 4:2:0 rows only byte-aligned", 6, 4, kYcc8, 2, 2, 0, 4},
      {"mixed 4:2:2 Cr before Cb", 4, 2, {{1, 8}, {3, 8}, {2, 8}}, 1, 2},
      {"mixed 4:4:4 chroma pair first", 3, 3, {{2, 8}, {3, 8}, {1, 8}}, 0, 2},
      {"row rgb12 in 2-byte containers, row aligned", 3, 2, {{4, 12, 2}, {5, 12, 2}, {6, 12, 2}}, 0, 3, 0, 4},
      {"row monochrome with 5-bit alpha", 5, 2, {{0, 5}, {7, 5}}, 0, 3},
      {"tile-component 4:2:0 2x2 tiles", 8, 4, kYcc8, 2, 4, 0, 4, 16, 2, 2},
      {"tile-component rgb16 2x1 tiles", 4, 2, {{4, 16}, {5, 16}, {6, 16}}, 0, 4, 0, 0, 0, 2, 1},
      {"multi-y Y Cb Y Cr", 4, 2, {{1, 8}, {2, 8}, {1, 8}, {3, 8}}, 1, 5},
      {"multi-y Y Y Cb Cr padded, pixel_size 6", 4, 2, {{1, 8}, {1, 8}, {2, 8}, {3, 8}, {12, 8}}, 1, 5, 6},
  };
  // The second number is the compressed_unit_type, so the three entries cover types 0, 2 and 1 as
  // well as three compression methods. Type 2 compresses tile by tile and depends on icef unit
  // entries; the refusal test below shows what happens without them.
  const t::UnciCompression compressions[] = {
      {"zlib", 0},
      {"defl", 2, 3, true, false},
      {"brot", 1, 2, true, true},
  };
  // The traces name the layout and compression in a failure, which would otherwise point just to a
  // line inside `expect_planes`. All four files of a layout come from one source, so a failure
  // limited to the compressed ones points at unpacking and not at the sample layout.
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const t::UnciSource s = source_of(l);
    expect_planes(s, t::unci_file(s));
    for (const auto& c : compressions) {
      SCOPED_TRACE(c.type);
      expect_planes(s, t::unci_file(s, {.compression = c}));
    }
  }
}

// A version 1 uncC names a four-character profile in place of a component list, so these files are
// written without a cmpd box and the profile alone decides the channel order.
TEST(UncompressedDecode, Version1ProfilesAndPixelFetch) {
  // Two pixels of four bytes each. The profile rgb3 needs 2 x 3 = 6 bytes and leaves the last two
  // unread.
  const t::Buf bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  t::UnciSource s{.width = 2, .height = 1};
  // EXPECT is used because a failing ASSERT returns nothing, which a lambda that returns a vector
  // cannot do.
  auto pixels = [&](const char* profile) {
    auto image = decode_uncompressed_image(t::unci_file(s, {.payload = bytes, .uncc = t::uncc_v1_box(profile), .cmpd = false}));
    EXPECT_TRUE(image.has_value()) << message(image.error());
    std::vector<UncompressedRgba> out;
    // The loop tests `image` first, so a failed decode is never dereferenced and yields an empty
    // vector.
    for (std::uint64_t i = 0; image && i < 2; ++i) out.push_back(*uncompressed_pixel_rgba(*image, i));
    return out;
  };
  EXPECT_EQ(pixels("rgba"), (std::vector<UncompressedRgba>{{0x10, 0x20, 0x30, 0x40}, {0x50, 0x60, 0x70, 0x80}}));
  // Alpha is stored first here: bytes 10 20 30 40 are A, B, G, R, so the fetched red is 0x40 and
  // the alpha 0x10.
  EXPECT_EQ(pixels("abgr")[0], (UncompressedRgba{0x40, 0x30, 0x20, 0x10}));
  // Without an alpha component the fetch supplies full scale, which is 0xFF at 8 bits.
  EXPECT_EQ(pixels("rgb3")[0], (UncompressedRgba{0x10, 0x20, 0x30, 0xFF}));

  // A 1-bit monochrome image keeps depth 1: samples 0 or 1, opaque alpha 1.
  const t::UnciSource mono = t::make_unci_source(9, 3, {{0, 1}}, 0, 1);
  auto image = decode_uncompressed_image(t::unci_file(mono));
  ASSERT_TRUE(image.has_value());
  // One shared depth is kept as it is, even below 8 bits, so the samples are not widened to bytes.
  EXPECT_EQ(image->output_bit_depth, 1);
  for (std::uint64_t i = 0; i < 27; ++i) {
    const std::uint16_t v = mono.planes.at(0)[i];
    // The single grey sample fills R, G and B. The missing alpha is the output maximum, 2^1 - 1 =
    // 1, and not 255.
    EXPECT_EQ(*uncompressed_pixel_rgba(*image, i), (UncompressedRgba{v, v, v, 1}));
  }
}

// `bytes` must be exactly width x height x 4, since the storage decode refuses an output of
// another size. The 0xAB fill makes a byte that was left unwritten differ from an expected 0 or
// 255.
std::vector<std::uint8_t> decode8(const t::Buf& file, std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes, 0xAB);
  auto ok = decode_storage_rgba8(file, ImageFamily::Heif, image::default_guardrails(), std::nullopt, out);
  EXPECT_TRUE(ok.has_value()) << message(ok.error());
  return out;
}

// `sample` counts 16-bit values, not bytes or pixels: sample 3 is bytes 6 and 7, the alpha of the
// first pixel. RGBA16 storage holds the low byte first.
std::uint16_t le16(const std::vector<std::uint8_t>& out, std::size_t sample) {
  return static_cast<std::uint16_t>(out[2 * sample] | (out[2 * sample + 1] << 8));
}

// Follows samples through the storage path, which adds to the plane decode a fixed output format,
// the item's transforms, colour conversion and the size and pixel limits.
TEST(UncompressedStorage, RgbaOutputsCarryTheSourceSamples) {
  const t::UnciSource rgb = t::make_unci_source(5, 3, kRgb8, 0, 1);
  const auto out = decode8(t::unci_file(rgb), 5 * 3 * 4);
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(out[4 * i], rgb.planes.at(4)[i]);
    EXPECT_EQ(out[4 * i + 1], rgb.planes.at(5)[i]);
    EXPECT_EQ(out[4 * i + 2], rgb.planes.at(6)[i]);
    EXPECT_EQ(out[4 * i + 3], 255);
  }
  // Rotated a quarter turn anticlockwise: output (x, y) is source (width - 1 - y, x).
  const auto turned = decode8(t::unci_file(rgb, {.extra_properties = {b::box("irot", b::Buf{1})}}), 5 * 3 * 4);
  // The turned image is 3 wide and 5 high, so its row stride is 3 while the source's stays 5.
  // Output (2, 1) is source (3, 2): index 2 x 5 + (4 - 1) = 13. Unequal sides make a swapped
  // extent show up.
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 3; ++x)
      EXPECT_EQ(turned[4 * (y * 3 + x)], rgb.planes.at(4)[x * 5 + (4 - y)]) << x << "," << y;

  // 8-bit colour with 10-bit alpha needs RGBA16: red widened by repetition, alpha to full scale.
  t::UnciSource alpha = t::make_unci_source(2, 2, {{4, 8}, {5, 8}, {6, 8}, {7, 10}}, 0, 0);
  // The samples are set before the file is written from the source. Red 0xAB widens to 0xABAB, and
  // alpha 1023, the 10-bit maximum, must reach 65535.
  alpha.planes[4][0] = 0xAB;
  alpha.planes[7][0] = 1023;
  const t::Buf file = t::unci_file(alpha);
  // Eight bytes per pixel: four samples of two bytes.
  std::vector<std::uint8_t> wide(2 * 2 * 8);
  ASSERT_TRUE(decode_storage_rgba16(file, ImageFamily::Heif, image::default_guardrails(), std::nullopt, wide).has_value());
  EXPECT_EQ(le16(wide, 0), 0xABAB);
  EXPECT_EQ(le16(wide, 3), 65535);
  std::vector<std::uint8_t> narrow(2 * 2 * 4);
  // An image with 16-bit output is refused for RGBA8 instead of being narrowed, so a caller has to
  // choose the decode by the probe's `output_bits`.
  auto refused = decode_storage_rgba8(file, ImageFamily::Heif, image::default_guardrails(), std::nullopt, narrow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<Unsupported>(refused.error().v));
  EXPECT_EQ(message(refused.error()), "uncompressed HEIF storage is RGBA16, not RGBA8");
  // The probe has to reach the same width without being told the image family, because buffers are
  // sized from its answer.
  auto probed = probe_heif_image(file, std::nullopt, image::default_guardrails());
  ASSERT_TRUE(probed.has_value()) << message(probed.error());
  EXPECT_EQ(probed->bit_depth, 16);
  EXPECT_EQ(probed->output_bits, 16);
  EXPECT_EQ(probed->width, 2u);

  // The identity matrix maps Y, Cb, Cr to G, B, R unchanged.
  const t::UnciSource ycc = t::make_unci_source(4, 2, kYcc8, 0, 0);
  // Matrix code 0 at full range leaves the values alone; limited range would go through a separate
  // identity mode that rescales them. Sampling 0 gives every pixel its own chroma.
  const auto identity = decode8(t::unci_file(ycc, {.extra_properties = {b::nclx_box(1, 13, 0, true)}}), 4 * 2 * 4);
  for (std::size_t i = 0; i < 8; ++i) {
    // Red comes from Cr, green from Y and blue from Cb, hence planes 3, 1, 2 in output order.
    EXPECT_EQ(identity[4 * i], ycc.planes.at(3)[i]);
    EXPECT_EQ(identity[4 * i + 1], ycc.planes.at(1)[i]);
    EXPECT_EQ(identity[4 * i + 2], ycc.planes.at(2)[i]);
  }
  // A 16-bit RGB image through RGBA16 as stored; an output one sample short writes nothing.
  const t::UnciSource rgb16 = t::make_unci_source(3, 2, {{4, 16}, {5, 16}, {6, 16}}, 0, 1);
  std::vector<std::uint8_t> out16(3 * 2 * 8);
  ASSERT_TRUE(
      decode_storage_rgba16(t::unci_file(rgb16), ImageFamily::Heif, image::default_guardrails(), std::nullopt, out16).has_value());
  // Sample 4 x i + 2 is the blue of pixel i, compared at its full 16 bits.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(le16(out16, 4 * i + 2), rgb16.planes.at(6)[i]);
  // 56 bytes are one whole RGBA pixel short of the 60 that 5x3 needs.
  std::vector<std::uint8_t> short_out(5 * 3 * 4 - 4, 0xCD);
  auto mismatch = decode_storage_rgba8(t::unci_file(rgb), ImageFamily::Heif, image::default_guardrails(), std::nullopt,
                                       short_out);
  EXPECT_EQ(message(mismatch.error()),
            "RGBA sample count mismatch for uncompressed HEIF direct transformed image adapter output: got 56, expected "
            "60 for 5x3");
  // The untouched fill shows that the size is checked before the first byte is written.
  EXPECT_TRUE(std::all_of(short_out.begin(), short_out.end(), [](std::uint8_t v) { return v == 0xCD; }));
  // The limit is one below the image's 15 pixels, and the probe alone must refuse it.
  auto limits = image::default_guardrails();
  limits.max_pixels = 14;
  EXPECT_EQ(message(probe_heif_image(t::unci_file(rgb), std::nullopt, limits).error()),
            "decoded image exceeds configured max_pixels: got 15 pixels (5x3), max is 14");
}

TEST(UncompressedStorage, OutputDepthOfMixedComponents) {
  struct Case {
    std::vector<C> components;
    std::uint8_t depth;
  };
  // Depths 8, 8, 10 differ and one is above 8, which gives 16. Depths 5, 6, 5 differ but stay
  // within 8, which gives 8. Three equal depths of 12 are kept and not raised to 16.
  const Case cases[] = {
      {{{4, 8}, {5, 8}, {6, 10}}, 16}, {{{4, 5}, {5, 6}, {6, 5}}, 8}, {{{4, 12}, {5, 12}, {6, 12}}, 12}};
  for (const Case& c : cases) {
    auto probed = probe_heif_image(t::unci_file(t::make_unci_source(2, 2, c.components, 0, 1)), std::nullopt,
                                   image::default_guardrails());
    ASSERT_TRUE(probed.has_value()) << message(probed.error());
    EXPECT_EQ(probed->bit_depth, c.depth);
  }
}

// A file of `s` whose uncC is the source's with one byte of its payload replaced.
t::Buf with_uncc_byte(const t::UnciSource& s, std::size_t at, std::uint8_t value) {
  // `at` counts from the start of the box, header included. Header, version and flags, profile and
  // component count take 8 + 4 + 4 + 4 = 20 bytes, then each component takes 5: a two-byte index,
  // depth, format and alignment. With three components the sampling type is therefore at 20 + 15 =
  // 35. Replacing a byte keeps the box length valid.
  t::Buf uncc = t::uncc_box(s);
  uncc[at] = value;
  return t::unci_file(s, {.uncc = uncc});
}

// Each file is meant to reach one particular check. As the full text is compared, a change in the
// order of the checks can fail a case even though the file is still refused.
TEST(UncompressedDecode, RefusalsCarryTheirTexts) {
  const t::UnciSource rgb = t::make_unci_source(3, 2, kRgb8, 0, 1);
  // The default extent of 4x2 divides evenly for 4:2:2 and 4:2:0, so a case meets an extent error
  // only if it passes its own size.
  auto with = [](std::vector<C> cs, std::uint8_t sampling, std::uint8_t interleave, std::uint32_t w = 4,
                 std::uint32_t h = 2) { return t::make_unci_source(w, h, std::move(cs), sampling, interleave); };
  // Takes the source by value, so the shared `rgb` is not altered. The grid always keeps its
  // single row.
  auto aligned = [](t::UnciSource s, std::uint32_t row, std::uint32_t tile, std::uint32_t cols = 1) {
    s.row_align = row;
    s.tile_align = tile;
    s.tile_columns = cols;
    return s;
  };
  // Two bytes cannot hold three 8-bit components, which need 24 bits.
  t::UnciSource sized = rgb;
  sized.pixel_size = 2;
  // Three bytes is the true size of an RGB pixel, so what is refused is a pixel_size being given
  // at all with interleave 0.
  t::UnciSource pixel_sized_component = t::make_unci_source(3, 2, kRgb8, 0, 0);
  pixel_sized_component.pixel_size = 3;
  // 3 x 2 pixels x 3 bytes = 18 bytes, or 144 bits. Cases that break the geometry pass a payload
  // of their own.
  const t::Buf payload = t::unci_payload(rgb);
  t::Buf short_payload = payload;
  short_payload.pop_back();
  t::Buf long_payload = payload;
  long_payload.push_back(0);
  // A row holds 2 x 3 = 6 bytes and is aligned to 8, so 2 bytes of padding follow. Given just the
  // 6 sample bytes, the file has enough bits for its samples and fails later, when the reader
  // skips 16 bits of padding.
  const t::UnciSource row_aligned = aligned(t::make_unci_source(2, 1, kRgb8, 0, 1), 8, 0);
  const t::UnciSource no_components = with({}, 0, 1);
  // Multi-y luma components are counted in 8 bits: the channel map refuses a 256th before any
  // later check counts them again, so the uncC list's own count never sees more than 255.
  auto lumas = [&](std::size_t n) {
    // With 255 luma components the count still fits, so that file gets past the overflow check and
    // fails the rule of exactly two Y components.
    std::vector<C> cs(n, C{1, 8});
    cs.insert(cs.end(), {C{2, 8}, C{3, 8}});
    return t::unci_file(with(std::move(cs), 1, 5));
  };
  // uncC box offsets: 22 = the first component's bit depth, 23 its format; with three components
  // 35 = sampling_type, 37 = block_size, 38 = flags.
  struct Case {
    const char* name;
    t::Buf file;
    const char* text;
  };
  // Several inputs sit right beside a limit. The depth byte stores depth minus one, so 16 is
  // reported as 17. A width of 3 is too small for 4 tile columns and does not divide by 2. A 12x4
  // image passes the 4:2:0 extent check, but 4 columns make its tiles 3 wide, which fails. A
  // 12-bit sample needs two bytes, so an alignment of 1 is refused.
  const Case cases[] = {
      {"v1 profile", t::unci_file(rgb, {.payload = payload, .uncc = t::uncc_v1_box("v210"), .cmpd = false}),
       "unsupported uncC v1 profile v210 for baseline uncompressed decode"},
      {"format", with_uncc_byte(rgb, 23, 1),
       "unsupported uncompressed component_format 1 (only unsigned integer is supported in this baseline)"},
      {"depth", with_uncc_byte(rgb, 22, 16), "unsupported uncompressed component bit depth 17 (expected 1..=16)"},
      {"component type", t::unci_file(with({{4, 8}, {5, 8}, {9, 8}}, 0, 1)),
       "unsupported uncompressed component_type 9; baseline currently supports monochrome/Y/Cb/Cr/R/G/B/alpha/padded"},
      {"sampling 3", with_uncc_byte(rgb, 35, 3),
       "unsupported uncC sampling_type 3; baseline currently supports no-subsampling, 4:2:2, and 4:2:0"},
      {"block size", with_uncc_byte(rgb, 37, 2),
       "uncC block/endian flags are not supported in this baseline uncompressed decoder"},
      {"little endian", with_uncc_byte(rgb, 38, 0x80),
       "uncC block/endian flags are not supported in this baseline uncompressed decoder"},
      {"pixel_size outside pixel interleave", t::unci_file(pixel_sized_component),
       "uncC pixel_size must be zero for interleave_type 0"},
      {"no components", t::unci_file(no_components, {.payload = t::Buf(8)}),
       "uncompressed primary item has no component descriptors"},
      {"tile grid too wide", t::unci_file(aligned(rgb, 0, 0, 4), {.payload = payload}),
       "uncC tile grid 4x1 exceeds image extent 3x2"},
      {"tile grid uneven", t::unci_file(aligned(rgb, 0, 0, 2), {.payload = payload}),
       "uncC tile grid 2x1 does not evenly divide image extent 3x2"},
      {"duplicate red", t::unci_file(with({{4, 8}, {4, 8}, {5, 8}, {6, 8}}, 0, 1)),
       "duplicate component mapping for red is not supported in this baseline decoder"},
      {"alpha only", t::unci_file(with({{7, 8}, {12, 8}}, 0, 1)),
       "baseline uncompressed decoder requires either monochrome, full RGB, or full YCbCr components"},
      {"monochrome and red", t::unci_file(with({{0, 8}, {4, 8}}, 0, 1)),
       "simultaneous monochrome and RGB/YCbCr component sets are not supported in this baseline decoder"},
      {"rgb and ycc", t::unci_file(with({{4, 8}, {5, 8}, {6, 8}, {1, 8}, {2, 8}, {3, 8}}, 0, 1)),
       "simultaneous RGB and YCbCr component sets are not supported in this baseline decoder"},
      {"red and green", t::unci_file(with({{4, 8}, {5, 8}}, 0, 1)),
       "baseline uncompressed decoder requires full RGB channel sets (R/G/B)"},
      {"luma and Cb", t::unci_file(with({{1, 8}, {2, 8}}, 0, 1)),
       "baseline uncompressed decoder requires full YCbCr channel sets (Y/Cb/Cr)"},
      {"multi-y luma depths", t::unci_file(with({{1, 8}, {2, 8}, {1, 10}, {3, 8}}, 1, 5)),
       "uncC multi-y interleave requires duplicate luma components to use one bit depth (saw 8 and 10)"},
      {"multi-y 4:2:0", t::unci_file(with({{1, 8}, {2, 8}, {1, 8}, {3, 8}}, 2, 5)),
       "uncC multi-y interleave currently supports only sampling_type 1 (4:2:2)"},
      {"multi-y one luma", t::unci_file(with(kYcc8, 1, 5)),
       "uncC multi-y interleave currently requires 2 Y components plus one Cb and one Cr component"},
      {"multi-y 256 luma", lumas(256), "uncompressed multi-y luma component-count overflow"},
      {"multi-y 255 luma", lumas(255),
       "uncC multi-y interleave currently requires 2 Y components plus one Cb and one Cr component"},
      {"multi-y alpha", t::unci_file(with({{1, 8}, {2, 8}, {1, 8}, {3, 8}, {7, 8}}, 1, 5)),
       "uncC multi-y interleave currently supports only Y/Cb/Cr/padded components, found Alpha"},
      {"4:2:2 rows", t::unci_file(with(kYcc8, 1, 3)),
       "uncC sampling_type 1 currently supports only component/mixed/tile-component/multi-y interleave"},
      {"4:2:2 rgb", t::unci_file(with(kRgb8, 1, 0), {.payload = t::Buf(64)}),
       "uncC sampling_type 1 requires full YCbCr channels (Y/Cb/Cr) in this decoder path"},
      {"4:2:0 odd width", t::unci_file(with(kYcc8, 2, 0, 5, 4), {.payload = t::Buf(64)}),
       "uncC sampling_type 2 requires image extent 5x4 to be divisible by 2x2"},
      {"4:2:0 odd tiles", t::unci_file(aligned(with(kYcc8, 2, 0, 12, 4), 0, 0, 4), {.payload = t::Buf(128)}),
       "uncC sampling_type 2 requires tile extent 3x4 to be divisible by 2x2"},
      {"4:2:2 odd row alignment", t::unci_file(aligned(with(kYcc8, 1, 0), 3, 0)),
       "uncC sampling_type 1 requires even row_align_size when non-zero"},
      {"4:2:0 tile alignment", t::unci_file(aligned(with(kYcc8, 2, 0), 0, 2)),
       "uncC sampling_type 2 requires tile_align_size to be a multiple of 4 when non-zero"},
      {"payload one byte short", t::unci_file(rgb, {.payload = short_payload}),
       "uncompressed payload of 17 bytes cannot supply the 144 bits required by the declared image geometry"},
      {"matrix 8", t::unci_file(with(kYcc8, 0, 0), {.extra_properties = {b::nclx_box(1, 13, 8, true)}}),
       "uncompressed nclx matrix_coefficients 8 is not supported for YCbCr->RGB conversion"},
      {"pixel_size too small", t::unci_file(sized, {.payload = t::Buf(payload.size())}),
       "uncC pixel_size 2 is smaller than decoded pixel payload (24 bits)"},
      {"alignment too small", t::unci_file(with({{0, 12, 1}}, 0, 1)),
       "component_align_size 1 bytes is too small for 12-bit sample"},
      {"row alignment past the end", t::unci_file(row_aligned, {.payload = t::Buf(6)}),
       "uncompressed payload is truncated while skipping 16 bits (only 0 bits remain)"},
      {"unknown compression", t::unci_file(rgb, {.compression = t::UnciCompression{"lzma"}}),
       "unsupported cmpC compression_type lzma for generic-compressed uncompressed (`unci`) payload"},
      {"image-pixel units", t::unci_file(rgb, {.compression = t::UnciCompression{"zlib", 4}}),
       "unsupported cmpC compressed_unit_type 4 (image-pixel) for generic-compressed uncompressed (`unci`) payload"},
      {"tile units without icef", t::unci_file(rgb, {.compression = t::UnciCompression{"zlib", 2}}),
       "cmpC compressed_unit_type 2 requires associated icef unit entries"},
      {"two cmpC", t::unci_file(rgb, {.compression = t::UnciCompression{}, .extra_properties = {t::cmpc_box("zlib", 0)}}),
       "primary item_ID 1 has duplicate cmpC properties"},
  };
  for (const Case& c : cases) {
    auto r = decode_uncompressed_image(c.file);
    // ASSERT ends the test at the first file that decodes, because `error()` may not be read from
    // a result holding a value.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(message(r.error()), c.text) << c.name;
  }
  // Bytes after the last tile are ignored.
  auto longer = decode_uncompressed_image(t::unci_file(rgb, {.payload = long_payload}));
  // 19 bytes where 18 are needed still decode, while 17 are refused in the table above.
  ASSERT_TRUE(longer.has_value()) << message(longer.error());
  EXPECT_EQ(longer->planes[4], rgb.planes.at(4));
}

TEST(UncompressedDecode, SampleRescalingAndConversionPlans) {
  // Widening repeats the bits of the sample, so a single 1 bit becomes sixteen and the maximum
  // stays the maximum.
  EXPECT_EQ(*rescale_sample_depth(1, 1, 16, "alpha"), 65535);
  EXPECT_EQ(*rescale_sample_depth(0xAB, 8, 16, "red"), 0xABAB);
  EXPECT_EQ(*rescale_sample_depth(5, 3, 8, "red"), 0xB6);  // 101 101 10
  EXPECT_EQ(*rescale_sample_depth(1023, 10, 8, "red"), 255);
  // 512 x 255 / 1023 is about 127.6, so rounding gives 128 where truncation would give 127.
  EXPECT_EQ(*rescale_sample_depth(512, 10, 8, "red"), 128);
  EXPECT_EQ(*rescale_sample_depth(77, 8, 8, "red"), 77);
  // A value beyond its source depth, here above 255, is an error and is not clamped. The name
  // passed in goes into the text.
  EXPECT_EQ(message(rescale_sample_depth(300, 8, 16, "luma").error()), "luma sample 300 exceeds source bit depth 8");
  // The depths are checked before the value: 3 would not fit in 0 bits either, yet the error names
  // the depths.
  EXPECT_EQ(message(rescale_sample_depth(3, 0, 8, "Cb").error()), "cannot scale Cb sample between invalid bit depths 0->8");
  EXPECT_EQ(message(output_sample_max(17).error()), "invalid uncompressed output bit depth 17");

  const YcbcrCoefficients matrix = *uncompressed_matrix_coefficients(1, 1);
  const SampleConverter limited10 = build_uncompressed_sample_converter(10, true, 0, matrix);
  EXPECT_EQ(limited10.mode, ConversionMode::FloatLimited);
  // The 8-bit limited-range offset of 16 scales with the depth: 16 x 4 = 64 at 10 bits. The chroma
  // midpoint is half the range, 2^9 = 512.
  EXPECT_EQ(limited10.luma_offset, 64.0f);
  EXPECT_EQ(limited10.chroma_mid_f, 512.0f);
  // Eight bits alone do not select the integer mode: 4:2:2 converts in floating point, and the
  // same depth and range with sampling type 2 use FixedPoint.
  const SampleConverter full422 = build_uncompressed_sample_converter(8, false, 1, matrix);
  EXPECT_EQ(full422.mode, ConversionMode::FloatFull);
  EXPECT_EQ(full422.chroma_mid, 128);
  EXPECT_EQ(build_uncompressed_sample_converter(8, false, 2, matrix).mode, ConversionMode::FixedPoint);
  const SampleConverter identity4 = build_uncompressed_sample_converter(4, true, 0, *uncompressed_matrix_coefficients(0, 2));
  EXPECT_EQ(identity4.mode, ConversionMode::IdentityLimited);
  // Below 8 bits the offset shrinks by the same rule: 16 / 2^4 = 1 at 4 bits.
  EXPECT_EQ(identity4.luma_offset, 1.0f);
  // The error value is the refused matrix code itself, which lets the caller name it in its
  // message.
  EXPECT_EQ(uncompressed_matrix_coefficients(14, 1).error(), 14);
  // Code 2 means unspecified for both matrix and primaries, and falls back to the BT.601 factors
  // scaled by 256: 1.402 x 256 rounds to 359 and 1.772 x 256 to 454.
  const YcbcrCoefficients fallback = *uncompressed_matrix_coefficients(2, 2);
  EXPECT_EQ(fallback.cr_to_r, 359);
  EXPECT_EQ(fallback.cb_to_b, 454);
}

}  // namespace
}  // namespace avno::heic
