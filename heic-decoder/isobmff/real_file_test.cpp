// Files written by Debian's HEIF and AVIF encoders at test time: the parser must find the
// primary coded item, its properties and an extent inside the file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/isobmff/meta_box.h"
#include "heic-decoder/isobmff/property_boxes.h"

namespace avno::isobmff {
namespace {
namespace fs = std::filesystem;

// Opens in binary mode so no newline translation changes the bytes, and uses stream buffer
// iterators, which do not skip whitespace. A file that cannot be opened gives an empty vector, not
// an exception.
std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes through the shell, which is what makes the output redirection work. True means exit status
// 0; a tool that fails or cannot be started gives false.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Gives each test a fresh scratch directory with one PNG to encode, plus helpers that check what
// the parsers return. Tests add their own output files to dir_, and TearDown deletes them all
// together.
class EncodedFile : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests can rely on
  // png_ being there.
  void SetUp() override {
    // All three tools are required for each test, even one that uses a single encoder.
    for (const char* tool : {"/usr/bin/convert", "/usr/bin/heif-enc", "/usr/bin/avifenc"})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    // The process id keeps test processes running at the same time out of each other's files.
    // Tests within one process reuse the same path one after another.
    dir_ = fs::temp_directory_path() / ("avno_isobmff_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    png_ = dir_ / "in.png";
    // Width and height differ so that swapped dimensions would be noticed, and the depth of 8 is
    // what the later bit depth checks rely on.
    ASSERT_TRUE(run("/usr/bin/convert -size 64x80 gradient:red-blue -depth 8 PNG24:" + png_.string()));
  }
  // Also runs after a skip, when dir_ may still be empty. The error_code overload reports a failed
  // removal through ec, which is ignored, so cleanup does not fail a test.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Top-level boxes, brands and the parsed meta box of `bytes`.
  static ParsedMeta parse_file(const std::vector<std::uint8_t>& bytes, std::vector<FourCc>& brands) {
    // Box payloads are spans, not copies, so the tests keep `bytes` alive for as long as they use
    // the result.
    auto top = read_boxes(bytes, 0);
    EXPECT_TRUE(top.has_value());
    const BoxRecord* ftyp = find_first_box(*top, FourCc::of("ftyp"));
    const BoxRecord* meta = find_first_box(*top, FourCc::of("meta"));
    EXPECT_TRUE(ftyp && meta);
    // Stops before a null pointer is dereferenced or a subspan starts past the end. The empty
    // result then makes the caller's own checks fail.
    if (!ftyp || !meta || ftyp->payload.size() < 8 || meta->payload.size() < 4) return {};
    // The first 8 bytes of ftyp are the major brand and the minor version; the compatible brands
    // follow. A payload of exactly 8 bytes passes the check above and gives an empty list.
    brands = collect_compatible_brands(ftyp->payload.subspan(8));
    EXPECT_EQ(meta->payload[0], 0) << "meta version";
    // meta is a full box, so 4 bytes of version and flags come before its children. The offset
    // moves by the same 4 to keep it in step with the first byte of the span; change both
    // together.
    auto parsed = parse_meta_box(meta->payload.subspan(4), 0, payload_offset(*meta) + 4);
    EXPECT_TRUE(parsed.has_value()) << message(parsed.error());
    return parsed ? std::move(*parsed) : ParsedMeta{};
  }

  // Returns the first match in association order, or null. The pointer leads into p, so the loop
  // must bind by reference and p must outlive the result.
  static const BoxRecord* property(const ResolvedPrimaryItem& p, const char* type) {
    for (const auto& a : p.properties)
      if (a.property.box_type == FourCc::of(type)) return &a.property;
    return nullptr;
  }
  static bool has_property(const ResolvedPrimaryItem& p, const char* type) { return property(p, type) != nullptr; }

  // A failing ASSERT leaves just this helper, not the test that called it. Such macros also need a
  // function returning void.
  static void expect_extents_64x80(const ResolvedPrimaryItem& p) {
    const BoxRecord* ispe = property(p, "ispe");
    ASSERT_NE(ispe, nullptr);
    auto extents = parse_ispe(*ispe);
    ASSERT_TRUE(extents.has_value()) << message(extents.error());
    EXPECT_EQ(extents->image_width, 64u);
    EXPECT_EQ(extents->image_height, 80u);
  }

  // Construction method 0 means that extents are file offsets, which is what makes the comparison
  // with file_size meaningful.
  static void expect_extents_inside(const ResolvedPrimaryItem& p, std::size_t file_size) {
    ASSERT_FALSE(p.location.extents.empty());
    EXPECT_EQ(p.location.construction_method, 0);
    for (const auto& e : p.location.extents) {
      EXPECT_GT(e.extent_length, 0u);
      // An extent may end exactly at the end of the file: base 0, offset 300 and length 200 pass
      // with a file size of 500 and fail with 499.
      EXPECT_LE(p.location.base_offset + e.extent_offset + e.extent_length, file_size);
    }
  }

  fs::path dir_, png_;
};

TEST_F(EncodedFile, HeicPrimaryItemIsHevc) {
  const fs::path out = dir_ / "out.heic";
  ASSERT_TRUE(run("/usr/bin/heif-enc -q 50 -o " + out.string() + " " + png_.string()));
  const auto bytes = read_all(out);
  std::vector<FourCc> brands;
  const ParsedMeta meta = parse_file(bytes, brands);
  EXPECT_NE(std::find(brands.begin(), brands.end(), FourCc::of("heic")), brands.end());
  EXPECT_EQ(meta.primary.info.item_type, FourCc::of("hvc1"));
  // Has to be a fatal check, since the next line dereferences the pointer that property() returns.
  ASSERT_TRUE(has_property(meta.primary, "hvcC"));
  auto hvcc = parse_hvcc(*property(meta.primary, "hvcC"));
  ASSERT_TRUE(hvcc.has_value()) << message(hvcc.error());
  EXPECT_EQ(hvcc->bit_depth_luma, 8);
  EXPECT_GE(hvcc->nal_arrays.size(), 3u) << "VPS, SPS and PPS";
  expect_extents_64x80(meta.primary);
  expect_extents_inside(meta.primary, bytes.size());
}

TEST_F(EncodedFile, AvifPrimaryItemIsAv1) {
  const fs::path out = dir_ / "out.avif";
  ASSERT_TRUE(run("/usr/bin/avifenc -s 10 " + png_.string() + " " + out.string()));
  const auto bytes = read_all(out);
  std::vector<FourCc> brands;
  const ParsedMeta meta = parse_file(bytes, brands);
  EXPECT_NE(std::find(brands.begin(), brands.end(), FourCc::of("avif")), brands.end());
  EXPECT_EQ(meta.primary.info.item_type, FourCc::of("av01"));
  ASSERT_TRUE(has_property(meta.primary, "av1C"));
  auto av1c = parse_av1c(*property(meta.primary, "av1C"));
  ASSERT_TRUE(av1c.has_value()) << message(av1c.error());
  // The source PNG has 8 bits per channel, so the high bit depth flag must be clear.
  EXPECT_FALSE(av1c->high_bitdepth);
  expect_extents_64x80(meta.primary);
  expect_extents_inside(meta.primary, bytes.size());
}

TEST_F(EncodedFile, HeicResolvesAsOneCodedImageWithItsColour) {
  const fs::path out = dir_ / "out.heic";
  ASSERT_TRUE(run("/usr/bin/heif-enc -q 50 -o " + out.string() + " " + png_.string()));
  const auto bytes = read_all(out);
  auto props = parse_heic_properties(bytes);
  ASSERT_TRUE(props.has_value()) << message(props.error());
  EXPECT_EQ(props->spatial_extents.image_width, 64u);
  auto image = parse_grid_item(bytes, nullptr);
  ASSERT_TRUE(image.has_value()) << message(image.error());
  // std::get throws if the item was resolved as a grid, which also fails the test.
  const auto& single = std::get<SingleCodedImage>(*image);
  auto located = parse_primary_item(bytes);
  ASSERT_TRUE(located.has_value());
  // The payload of a coded item is its extents joined together, so the sizes must add up: extents
  // of 100 and 50 bytes would need a payload of 150.
  std::uint64_t total = 0;
  for (const auto& e : located->meta.primary.location.extents) total += e.extent_length;
  EXPECT_EQ(single.payload.size(), total);
  auto transforms = parse_primary_transforms(bytes);
  ASSERT_TRUE(transforms.has_value()) << message(transforms.error());
  // The encoder was not asked to rotate or mirror, so an empty list is the right answer here and
  // not an error.
  EXPECT_TRUE(transforms->transforms.empty());
}

TEST_F(EncodedFile, AvifPayloadTransformsAndGrid) {
  const fs::path out = dir_ / "turned.avif";
  ASSERT_TRUE(run("/usr/bin/avifenc -s 10 --irot 1 --imir 0 " + png_.string() + " " + out.string()));
  const auto bytes = read_all(out);
  auto located = parse_primary_item(bytes);
  ASSERT_TRUE(located.has_value());
  const ResolvedPrimaryItem& p = located->meta.primary;
  auto props = parse_avif_properties(located->meta);
  ASSERT_TRUE(props.has_value()) << message(props.error());
  auto payload = extract_primary_payload(bytes, nullptr, located->payload, located->payload_offset, p.location, p.item_id);
  ASSERT_TRUE(payload.has_value()) << message(payload.error());
  // With a single extent the payload is one unbroken slice of the file, which the direct
  // comparison below depends on.
  ASSERT_EQ(p.location.extents.size(), 1u);
  const std::uint64_t start = p.location.base_offset + p.location.extents[0].extent_offset;
  EXPECT_TRUE(std::equal(payload->data.begin(), payload->data.end(), bytes.begin() + start)) << "the mdat slice";

  auto transforms = parse_primary_transforms(bytes);
  ASSERT_TRUE(transforms.has_value()) << message(transforms.error());
  // Rotation is expected before the mirror. The option --irot 1 counts quarter turns
  // anticlockwise, hence 90 degrees.
  ASSERT_EQ(transforms->transforms.size(), 2u);
  EXPECT_EQ(transforms->transforms[0].kind, TransformKind::Rotation);
  EXPECT_EQ(transforms->transforms[0].rotation_ccw_degrees, 90);
  EXPECT_EQ(transforms->transforms[1].kind, TransformKind::Mirror);
  EXPECT_EQ(transforms->transforms[1].vertical_axis, 1);

  // Splitting 128x128 into 2x2 cells gives four AV1 tiles of 64x64. parse_grid_item accepts HEVC
  // tiles, so a well-formed AVIF grid must be turned down because of its tile type.
  const fs::path grid_png = dir_ / "grid.png", grid = dir_ / "grid.avif";
  ASSERT_TRUE(run("/usr/bin/convert -size 128x128 gradient:red-blue " + grid_png.string()));
  ASSERT_TRUE(run("/usr/bin/avifenc -s 10 -g 2x2 " + grid_png.string() + " " + grid.string()));
  const auto grid_bytes = read_all(grid);
  auto image = parse_grid_item(grid_bytes, nullptr);
  ASSERT_FALSE(image.has_value());
  EXPECT_TRUE(std::holds_alternative<UnexpectedGridTileItemType>(image.error().v)) << message(image.error());
  // Pins the wording built by Messages in resolution_errors.cpp; a change to that text has to be
  // made here too.
  EXPECT_NE(message(image.error()).find("with infe item_type av01, expected hvc1 or hev1"), std::string::npos);
}

}  // namespace
}  // namespace avno::isobmff
