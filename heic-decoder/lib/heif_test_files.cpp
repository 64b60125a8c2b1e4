/*
 * Makes HEIF files for tests and reads back reference pictures to compare with. One half runs
 * command-line tools: a generated PNG is encoded to HEIC, and the same HEIC is decoded by the
 * reference converter into a picture. The other half takes such a HEIC apart and rebuilds it as a
 * small container with chosen transforms, payload, declared length and Exif items. Failures are
 * recorded as test expectations and do not stop the test, so callers may go on with an empty
 * result or a path to no file.
 */
#include "heic-decoder/lib/heif_test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "heic-decoder/isobmff/box_test_builders.h"
#include "heic-decoder/isobmff/grid_items.h"
#include "heic-decoder/isobmff/primary_item.h"
#include "libs/build_paths/build_paths.h"
#include "libs/image/codec.h"

namespace avno::heic::testing {

namespace fs = std::filesystem;
namespace b = isobmff::testing;

// The commands below use the same absolute paths, so a test can ask here first and skip when a
// tool is not installed.
bool tools_available() {
  for (const char* tool : {"/usr/bin/convert", "/usr/bin/heif-enc", "/usr/bin/heif-convert"})
    if (!fs::exists(tool)) return false;
  return true;
}

fs::path scratch_dir(const std::string& name) {
  const fs::path dir = ::avno::build_paths::binary_dir() / "heic-test-files" / name;
  // Leftovers of an earlier run are deleted, so a stale output cannot pass for a new one. Two
  // tests that use the same name at the same time would delete each other's files.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

fs::path scratch_dir_for_test() {
  // Call this only while a test is running: outside one, GoogleTest has no current test and
  // returns null.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return scratch_dir(std::string(info->test_suite_name()) + "." + info->name());
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A file that cannot be opened reads as an empty buffer, with no error of its own.
Buf read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Buf(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const Buf& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path make_png(const fs::path& dir, const std::string& name, std::uint32_t w, std::uint32_t h, bool alpha, int depth) {
  const fs::path out = dir / (name + ".png");
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // The fixed seed makes the plasma picture repeatable, so a test sees the same input for the same
  // size and tool.
  std::string cmd = "/usr/bin/convert -size " + size + " -seed 7 plasma:fractal -blur 0x1";
  if (alpha) cmd += " \\( -size " + size + " gradient:white-black \\) -alpha off -compose copy_opacity -composite";
  else cmd += " -alpha off";
  // The number after PNG fixes the stored format, which ImageMagick would otherwise choose from
  // the content. Depth 16 gives PNG64 with alpha and PNG48 without; any other depth gives PNG32 or
  // PNG24.
  cmd += " -depth " + std::to_string(depth) + " PNG" + (alpha ? (depth == 16 ? "64" : "32") : (depth == 16 ? "48" : "24")) +
         ":" + out.string();
  EXPECT_TRUE(run(cmd)) << cmd;
  return out;
}

fs::path heif_enc(const fs::path& png, const std::string& args) {
  // The output lies beside the PNG under the same stem, so encoding one PNG twice with different
  // arguments overwrites the first result.
  const fs::path out = fs::path(png).replace_extension(".heic");
  const std::string cmd = "/usr/bin/heif-enc " + args + " -o " + out.string() + " " + png.string();
  EXPECT_TRUE(run(cmd)) << cmd;
  return out;
}

image::Picture read_png(const fs::path& png) {
  const Buf bytes = read_file(png);
  auto decoder = image::make_png_decoder(bytes);
  EXPECT_TRUE(decoder.has_value()) << png;
  if (!decoder) return {};
  auto picture = (*decoder)->read_image();
  EXPECT_TRUE(picture.has_value()) << png;
  return picture ? std::move(*picture) : image::Picture{};
}

image::Picture heif_convert(const fs::path& heic) {
  // The .ref part keeps the converter's output apart from the source: a.heic becomes a.ref.png,
  // and an a.png in the same directory is left alone.
  const fs::path out = fs::path(heic).replace_extension(".ref.png");
  EXPECT_TRUE(run("/usr/bin/heif-convert --quiet " + heic.string() + " " + out.string())) << heic;
  // ImageMagick reads the PNG as stored (libpng's simplified reader would change 16-bit gamma).
  const fs::path raw = fs::path(heic).replace_extension(".ref.rgba");
  const fs::path info = fs::path(heic).replace_extension(".ref.txt");
  // Raw samples carry no header, so width, height and depth are written to a text file first and
  // read back from it.
  EXPECT_TRUE(run("/usr/bin/convert " + out.string() + " -format '%w %h %z' info:" + info.string()));
  std::ifstream in(info);
  std::uint32_t w = 0, h = 0, depth = 0;
  in >> w >> h >> depth;
  // The rgb form stores three samples per pixel, so an alpha channel of the reference is not part
  // of the returned picture.
  EXPECT_TRUE(run("/usr/bin/convert " + out.string() + " -endian MSB -depth " + std::to_string(depth) + " rgb:" + raw.string()));
  image::Picture p{depth == 16 ? image::Layout::rgb16 : image::Layout::rgb8, w, h, read_file(raw)};
  // Each pair of bytes is swapped into little-endian order: 12 34 becomes 34 12.
  if (depth == 16)
    for (std::size_t i = 0; i + 1 < p.data.size(); i += 2) std::swap(p.data[i], p.data[i + 1]);  // big-endian
  return p;
}

Buf irot_box(std::uint8_t quarter_turns) { return b::box("irot", {quarter_turns}); }
Buf imir_box(std::uint8_t axis) { return b::box("imir", {axis}); }
// The casts keep the bit pattern of a negative value, so -1 is written as FF FF FF FF, its two's
// complement form.
Buf clap_box(const Clap& c) {
  return b::box("clap", b::W{}.u32(c.wn).u32(c.wd).u32(c.hn).u32(c.hd).u32(static_cast<std::uint32_t>(c.xn)).u32(c.xd)
                            .u32(static_cast<std::uint32_t>(c.yn)).u32(c.yd));
}

Buf primary_payload(const Buf& heic) {
  auto primary = isobmff::parse_grid_item(heic, nullptr);
  EXPECT_TRUE(primary.has_value());
  if (!primary) return {};
  // For a grid the first tile stands for the whole picture. The bytes are copied, so the result
  // outlives the parse; an empty tile list throws.
  if (const auto* grid = std::get_if<isobmff::ResolvedGrid>(&*primary)) return *grid->tiles.at(0).payload;
  return std::get<isobmff::SingleCodedImage>(*primary).payload;
}

Buf repack(const Buf& heic, const Repack& how) {
  auto located = isobmff::parse_primary_item(heic);
  EXPECT_TRUE(located.has_value());
  if (!located) return {};
  // heif-enc may store the picture as a one-tile grid of a padded coded image: the coded
  // image's hvcC and (largest) ispe are taken, with the first colr.
  std::vector<Buf> props;
  // Copies a whole box, header included, by its offset in the file, so the property goes into the
  // new container byte for byte.
  auto raw = [&heic](const isobmff::BoxRecord& r) {
    return Buf(heic.begin() + static_cast<std::ptrdiff_t>(r.offset),
               heic.begin() + static_cast<std::ptrdiff_t>(r.offset + r.size));
  };
  const isobmff::BoxRecord *hvcc = nullptr, *ispe = nullptr, *colr = nullptr;
  std::uint64_t ispe_area = 0;
  for (const auto& r : located->meta.item_properties.containers.at(0)) {
    const std::string type(r.box_type.bytes.begin(), r.box_type.bytes.end());
    if (type == "hvcC" && hvcc == nullptr) hvcc = &r;
    if (type == "colr" && colr == nullptr) colr = &r;
    // The payload starts with four bytes of version and flags, then width and height as big-endian
    // 32-bit numbers, which takes 12 bytes in all. The area is formed in 64 bits so that large
    // sizes still compare correctly. Of equal areas the first stays, and a zero area is never
    // chosen.
    if (type == "ispe" && r.payload.size() >= 12) {
      const std::uint64_t area = std::uint64_t{(std::uint32_t{r.payload[4]} << 24) | (std::uint32_t{r.payload[5]} << 16) |
                                              (std::uint32_t{r.payload[6]} << 8) | r.payload[7]} *
                                 ((std::uint32_t{r.payload[8]} << 24) | (std::uint32_t{r.payload[9]} << 16) |
                                  (std::uint32_t{r.payload[10]} << 8) | r.payload[11]);
      if (area > ispe_area) ispe = &r, ispe_area = area;
    }
  }
  EXPECT_TRUE(hvcc != nullptr && ispe != nullptr);
  if (hvcc == nullptr || ispe == nullptr) return {};
  props.push_back(raw(*hvcc));
  props.push_back(raw(*ispe));
  if (colr != nullptr) props.push_back(raw(*colr));
  // The transforms go after the copied properties and keep the caller's order, which is also the
  // order of the links below.
  for (const Buf& t : how.transform_boxes) props.push_back(t);
  const Buf payload = how.payload ? *how.payload : primary_payload(heic);
  std::vector<std::uint8_t> links;
  // Links count properties from 1, and the top bit marks each as essential: the second property
  // becomes 0x82. Seven bits remain for the index, so this form reaches 127 properties.
  for (std::size_t i = 0; i < props.size(); ++i) links.push_back(static_cast<std::uint8_t>((i + 1) | 0x80));
  const Buf ftyp = b::box("ftyp", b::W{}.str("heic").u32(0).str("mif1").str("heic"));
  const Buf hdlr = b::full_box("hdlr", 0, 0, b::W{}.u32(0).str("pict").u32(0).u32(0).u32(0).u8(0));
  auto meta_for = [&](std::uint64_t offset) {
    Buf all;
    for (const Buf& p : props) all.insert(all.end(), p.begin(), p.end());
    const Buf ipco = b::box("ipco", all);
    // A declared length changes only what the item location says; the data box still holds the
    // full payload, so a test can make the two disagree.
    const std::uint32_t length = how.declared_length.value_or(static_cast<std::uint32_t>(payload.size()));
    if (how.exif) {
      // Exif items 2, 3, ... after the coded image's data, each describing item 1.
      b::W infes, refs;
      // The count covers the coded image, the first Exif item and the later ones: with one later
      // item it is 3, for IDs 1 to 3.
      infes.u16(static_cast<std::uint16_t>(2 + how.later_exif.size())).raw(b::infe(1, "hvc1"));
      std::vector<b::LocEntry> locations{{1, 0, 0, {{offset, length}}}};
      // Exif positions follow from the real payload size, so a false declared length does not
      // shift them.
      std::uint64_t at = offset + payload.size();
      std::vector<const Buf*> items{&*how.exif};
      for (const Buf& later : how.later_exif) items.push_back(&later);
      for (std::uint16_t id = 2; const Buf* exif : items) {
        infes.raw(b::infe(id, "Exif"));
        refs.raw(b::ref("cdsc", id, {1}));
        locations.push_back({id, 0, 0, {{at, exif->size()}}});
        at += exif->size();
        ++id;
      }
      return b::meta({hdlr, b::pitm(1), b::full_box("iinf", 0, 0, infes), b::iloc_full(locations),
                      b::iprp({ipco, b::ipma({{1, links}})}), b::full_box("iref", 0, 0, refs)});
    }
    return b::meta({hdlr, b::pitm(1), b::iinf({b::infe(1, "hvc1")}), b::iloc({{1, offset, length}}),
                    b::iprp({ipco, b::ipma({{1, links}})})});
  };
  // The item offset depends on the size of the meta box that stores it, so the box is built once
  // with offset 0 just to be measured. This holds only while its size does not depend on the
  // offset written. The 8 is the mdat header: with 24 bytes of ftyp and 400 of meta the payload
  // starts at 432.
  const std::uint64_t offset = ftyp.size() + meta_for(0).size() + 8;
  // The data must be laid down in the order in which the offsets were handed out: payload, first
  // Exif, then the later ones.
  Buf data = payload;
  if (how.exif) data.insert(data.end(), how.exif->begin(), how.exif->end());
  for (const Buf& later : how.later_exif) data.insert(data.end(), later.begin(), later.end());
  return b::cat({ftyp, meta_for(offset), b::box("mdat", data)});
}

}  // namespace avno::heic::testing
