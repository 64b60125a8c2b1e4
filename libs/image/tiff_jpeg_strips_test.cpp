// TIFF files whose strips point at one stream, written at test time: strips that name the file
// many times over are refused before libtiff reads any, and the strips' scans are checked before
// libtiff decodes any, so a stream of scans that no encoder writes, or strips that share a
// stream's budget again and again, are refused whatever the number of strips; real files decode.
#include "libs/image/tiff_jpeg_strips.h"

#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/image/decode.h"
#include "libs/image/image_compression.h"
#include "libs/image/image_fixture_test.h"
#include "libs/image/jpeg_fixture_test.h"
#include "libs/image/tiff_fallback.h"
#include "libs/image/tiff_memory.h"

namespace avno::image {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Encoding;

// What the check of the strips answers for `file`.
TiffStripCheck checked(const Bytes& file) {
  MemFile mem{file, 0};
  TIFF* tif = open_tiff_memory(mem);
  EXPECT_NE(tif, nullptr) << last_tiff_message();
  if (tif == nullptr) return {};
  TiffStripCheck c = check_tiff_strips(tif, file);
  TIFFClose(tif);
  return c;
}

// The bytes no strip names that let `file`'s strips name `named` bytes.
std::size_t room_for(std::size_t named) { return named / 4; }

// A TIFF whose strips are each a copy of `stream` of their own, as writers make them.
testing::JpegTiff each_its_own(const Bytes& stream, std::uint32_t width, std::uint32_t height,
                               std::uint32_t rows, bool rgb = false) {
  const std::uint32_t strips = (height + rows - 1) / rows;
  testing::JpegTiff t{std::vector<Bytes>(strips, stream), width, height, rows, rgb};
  for (std::size_t i = 0; i < strips; ++i) t.strip_streams.push_back(i);
  return t;
}

// A flat grey strip in libjpeg's arithmetic-coded script (6 scans), its last scan repeated to
// 99, one below libtiff's own bound of scans per strip.
Bytes repeated_strip(int width) {
  Encoding e{"flat grey strip", true};
  e.grey = e.flat = e.arithmetic = true;
  return testing::with_scans(testing::encode(e, width, 16), 99);
}

const std::string kStripRefused =
    "strip 1 of the TIFF file is not a valid progressive JPEG: its scan 7 sends coefficient 1 of "
    "component 1 again or "
    "out of order, which no encoder does, and each such scan would decode the whole picture again";

// 9 KB: 900 strips of a grey 14400 x 14400 picture, each the same 1.8 KB stream of 99 scans,
// took 18 s. The strips name 1.1 MB, far more than the file, but each far less than the 230 KB
// it decodes to, as strips that share a blank stream do; the first strip is refused for its
// scans before libtiff reads any, also with room in the file for all the bytes they name. The
// codec's RGBA picture is over the byte limit, so the TIFF library's fallback answered, and the
// size limit of the first attempt is the attachment's answer. A smaller picture, which the codec
// decodes itself, is refused by both.
TEST(TiffJpegStrips, StripsThatPointAtOneStreamOfRepeatedScansAreRefused) {
  const Bytes stream = repeated_strip(14400);
  const Bytes huge = testing::grey_jpeg_tiff(stream, 14400, 14400, 16);
  ASSERT_LT(huge.size(), 10000u);
  const std::size_t named = 900 * stream.size();
  EXPECT_EQ(checked(huge).refusal, kStripRefused);
  testing::JpegTiff roomy{{stream}, 14400, 14400, 16};
  roomy.unnamed = room_for(named);
  const Bytes padded = testing::jpeg_tiff(roomy);
  auto fallback = decode_tiff_fallback(padded);
  ASSERT_FALSE(fallback.has_value());
  EXPECT_EQ(fallback.error().text(),
            "decode error: failed to decode TIFF image data: " + kStripRefused);
  for (const Bytes* file : {&huge, &padded}) {
    auto attached = compress_attachment_image(*file);
    ASSERT_FALSE(attached.has_value());
    EXPECT_EQ(attached.error().kind, ImageProcessingError::Kind::too_large);
  }

  const Bytes small_stream = repeated_strip(2048);
  testing::JpegTiff small{{small_stream}, 2048, 2048, 16};
  small.unnamed = room_for(128 * small_stream.size());
  auto r = decode_image(testing::jpeg_tiff(small));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "decode error: decoding the TIFF file through the image codec failed: TIFF: " +
                kStripRefused +
                "; the fallback through the TIFF library failed as well: failed to decode "
                "TIFF image data: " +
                kStripRefused);
}

// The strips share the budget their streams bring: 128 strips, each its own copy of a valid
// progression of 60 scans, one per coefficient (within libtiff's bound of scans), each 660 a
// block of its own, go past the 512 a block (and a block's worth for each strip's set-up) that
// they bring together in strip 100 (99 x 660 + 21 x 11 > 128 x 512 + 28).
TEST(TiffJpegStrips, ValidStripsBeyondTheBudgetOfWorkAreRefused) {
  Encoding e{"a scan per coefficient", true};
  e.grey = e.arithmetic = true;
  e.script.push_back(testing::scan_of(0, 0, 0, 0, 0));
  for (int k = 1; k < 60; ++k) e.script.push_back(testing::scan_of(0, k, k, 0, 0));
  auto r = decode_tiff_fallback(
      testing::jpeg_tiff(each_its_own(testing::encode(e, 2048, 16), 2048, 2048, 16)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "decode error: failed to decode TIFF image data: strip 100 of the TIFF file would "
            "take more than twice the "
            "decoding work of a progressive photo of its size: by its scan 21 its scans have gone "
            "over the picture "
            "again and again, which no encoder does");
}

// 11585 strips of one row, 70 KB, all pointing at one valid stream of a row: of 46 scans in
// grey, of 99 in RGB (the narrow ones all of the red). Each strip's frame is a row of blocks
// eight rows high, and each strip was held to its own frame's budget, so the strips together
// decoded for 40 and 85 s; with the picture's budget shared by all its strips, 250 and 116
// strips were decoded before one was refused. The grey strips name their stream far more often
// than the file could hold it, and more than a sixteenth of the row each decodes to, and are
// refused for that; the RGB ones name less than that of theirs. With room enough in the file,
// the budget is what the one stream brings, and its first strip goes past it (a refinement of
// coefficient k walks k + 1 coefficients a block, plus the visit).
TEST(TiffJpegStrips, StripsOfOneRowOnOneValidStreamAreRefusedByTheBudgetOfTheirStream) {
  struct Case {
    const char* name;
    bool rgb;
    std::size_t scans;
    int scan;
    bool named_too_often;
  };
  // The DC, coefficient 63 first, then its refinements, each 74 a block: the seventh goes past.
  const Case cases[] = {{"grey, 46 scans", false, 46, 9, true},
                        {"RGB, 99 scans", true, 99, 9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::JpegTiff t{
        {testing::flat_narrow_refinements(c.rgb, 11585, 1, c.scans - 1)}, 11585, 11585, 1, c.rgb};
    const Bytes file = testing::jpeg_tiff(t);
    ASSERT_LT(file.size(), 100000u);
    const std::string refused =
        "TIFF: strip 1 of the TIFF file would take more than twice the decoding work of a "
        "progressive photo of its size: by its scan " +
        std::to_string(c.scan) + " ";
    auto r = compress_attachment_image(file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::decode);
    EXPECT_NE(r.error().text().find(c.named_too_often
                                        ? "TIFF: the strips of the TIFF file name " +
                                              std::to_string(11585 * t.streams[0].size()) + " bytes"
                                        : refused),
              std::string::npos)
        << r.error().text();

    t.unnamed = room_for(11585 * t.streams[0].size());
    r = compress_attachment_image(testing::jpeg_tiff(t));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find(refused), std::string::npos) << r.error().text();
  }
}

// A stream that starts with its SOI and holds no marker after it is walked to its end. 83,000
// one-row strips all pointing at one such stream of 500 KB (998 KB) held a thread for a minute,
// 333,000 on 2 MB (4 MB) for about 16 minutes: each strip walked the stream again. Such strips
// are refused now for the bytes they name before any is walked; strips of the same bytes within
// what the file may name are walked once, and libtiff's refusal of the first strip (no frame) is
// the answer. Strips whose bytes overlap without being the same, as streams that reach one
// stretch through the lengths of their segments, are refused: no TIFF writer overlaps strips.
TEST(TiffJpegStrips, EachByteIsWalkedOnceWhateverTheStripsSay) {
  for (const auto& [strips, bytes] : {std::pair{83000u, 500000u}, std::pair{333000u, 2000000u}}) {
    SCOPED_TRACE(std::to_string(strips) + " strips");
    Bytes stream{0xFF, 0xD8};
    stream.resize(bytes + 2, 0);
    const Bytes file = testing::jpeg_tiff({{stream}, 1, strips, 1});
    const TiffStripCheck check = checked(file);
    EXPECT_EQ(check.walked, 0u);
    ASSERT_TRUE(check.refusal.has_value());
    EXPECT_EQ(check.refusal->find("the strips of the TIFF file name "), 0u) << *check.refusal;
  }
  // Three strips on one such stream and a fourth on a stream of its own, which the file may
  // name: the walk reads each stream once (and the strips' set-ups are more than two streams
  // bring).
  Bytes stream{0xFF, 0xD8}, other{0xFF, 0xD8};
  stream.resize(500002, 0), other.resize(1002, 0);
  testing::JpegTiff four{{stream, other}, 1, 4, 1};
  four.strip_streams = {0, 0, 1, 0};
  const TiffStripCheck check = checked(testing::jpeg_tiff(four));
  EXPECT_EQ(check.walked, stream.size() + other.size());
  EXPECT_EQ(check.refusal.value_or("").find("strips 1 and 2 of the TIFF file name the same bytes"),
            0u);
  four.strip_streams = {0, 1};
  four.height = 2;
  auto r = compress_attachment_image(testing::jpeg_tiff(four));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("JPEG datastream contains no image"), std::string::npos)
      << r.error().text();

  // A comment segment whose length leads past the next strip's start, into one stretch of data.
  Bytes comment{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xD8, 0, 0};
  comment.resize(100000, 0);
  testing::JpegTiff t{{comment}, 1, 2, 1};
  t.strip_skips = {0, 6};
  r = compress_attachment_image(testing::jpeg_tiff(t));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "decode error: decoding the TIFF file through the image codec failed: TIFF: strips 1 "
            "and 2 of the "
            "TIFF file share part of their bytes, which no TIFF writer does; the fallback through "
            "the TIFF "
            "library failed as well: failed to decode TIFF image data: strips 1 and 2 of the TIFF "
            "file share "
            "part of their bytes, which no TIFF writer does");
}

// Good strips and a last one of repeated scans: every strip is walked, the last as well.
TEST(TiffJpegStrips, TheLastStripIsCheckedToo) {
  Encoding e{"grey progressive", true};
  e.grey = true;
  const Bytes good = testing::encode(e, 256, 16);
  auto r = decode_tiff_fallback(testing::jpeg_tiff(
      {{good, good, good, repeated_strip(256)}, 256, 64, 16, false, {0, 1, 2, 3}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "decode error: failed to decode TIFF image data: strip 4" +
                                  kStripRefused.substr(std::string("strip 1").size()));
}

// ImageMagick's JPEG-compressed TIFFs (tables apart from the strips) and strips in libjpeg's own
// progressive script decode.
TEST(TiffJpegStrips, RealJpegCompressedFilesDecode) {
  // In one strip, in strips of 16 rows, in tiles whose edge tiles reach well past the picture,
  // in grey, and as YCbCr.
  for (const char* options :
       {"", "-define tiff:rows-per-strip=16", "-define tiff:tile-geometry=128x128",
        "-colorspace Gray -define tiff:tile-geometry=256x256",
        "-colorspace YCbCr -define tiff:rows-per-strip=16"}) {
    SCOPED_TRACE(options);
    auto written = decode_image(testing::make_picture(
        std::string("-size 300x200 plasma:fractal -seed 3 ") + options + " -compress JPEG",
        "jpeg.tif"));
    EXPECT_TRUE(written.has_value()) << written.error().text();
  }
  Encoding e{"grey progressive", true};
  e.grey = true;
  for (const std::uint32_t rows : {16u, 64u}) {
    auto r = decode_image(testing::jpeg_tiff(
        each_its_own(testing::encode(e, 256, static_cast<int>(rows)), 256, 64, rows)));
    EXPECT_TRUE(r.has_value()) << rows << ": " << r.error().text();
  }
  // As libtiff writes colour: YCbCr, the chroma halved, strips of one MCU row; the last strip
  // is cut to 8 rows of the picture while its stream keeps 16.
  testing::JpegTiff colour = each_its_own(
      testing::encode(Encoding{"colour progressive", true}, 256, 16), 256, 56, 16, true);
  colour.ycbcr_420 = true;
  auto r = decode_image(testing::jpeg_tiff(colour));
  EXPECT_TRUE(r.has_value()) << r.error().text();
}

// Strips that name one stream many times over, far more bytes than the file holds and than
// they decode to, whatever their compression: libtiff copied the stream out of the file for each
// strip, and libjpeg skipped its tail at every one, so that 83,000 strips on a 500 KB tail
// (1 MB) took 33 s. They are refused before libtiff reads a strip. Strips that share a few blank
// rows decode.
TEST(TiffJpegStrips, StripsThatNameTheFileManyTimesOverAreRefusedWhateverTheirCompression) {
  const Bytes row(100, 7), long_row(1000, 7);  // a row and what follows it
  auto uncompressed_rows = [&](std::uint16_t compression) {
    testing::JpegTiff t{{long_row}, 100, 1000, 1};
    t.compression = compression;
    return testing::jpeg_tiff(t);
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* kind;
  };
  const Case cases[] = {
      {"JPEG strips on one 500 KB tail", testing::tail_strips(83000, 500000), "strip"},
      {"JPEG tiles on one 500 KB tail", testing::tail_strips(83000, 500000, true), "tile"},
      {"uncompressed", uncompressed_rows(COMPRESSION_NONE), "strip"},
      {"LZW", uncompressed_rows(COMPRESSION_LZW), "strip"},
      {"deflate", uncompressed_rows(COMPRESSION_ADOBE_DEFLATE), "strip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = compress_attachment_image(c.file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ImageProcessingError::Kind::decode);
    EXPECT_NE(r.error().text().find("; the fallback through the TIFF library failed as well: "
                                    "failed to decode TIFF image data: the " +
                                    std::string(c.kind) + "s of the TIFF file name "),
              std::string::npos)
        << r.error().text();
  }
  const Bytes file = uncompressed_rows(COMPRESSION_NONE);
  EXPECT_EQ(checked(file).refusal,
            "the strips of the TIFF file name 1000000 bytes in all, more than 4 times its " +
                std::to_string(file.size()) +
                " bytes: so many of them name the same bytes, far more than a blank strip that "
                "TIFF writers share holds, and each would be read again");
  // Ten rows, of which three are one blank row.
  const Bytes blank(100, 255);
  testing::JpegTiff few{{row, row, row, row, row, row, row, blank}, 100, 10, 1};
  few.compression = COMPRESSION_NONE;
  few.strip_streams = {0, 1, 7, 2, 3, 7, 4, 5, 7, 6};
  auto r = decode_image(testing::jpeg_tiff(few));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->pixels[3 * 100 * 2], 255);
  EXPECT_EQ(r->pixels[3 * 100 * 3], 7);
}

// Strips that name one stream again and again, in a file with room enough for the bytes they
// name: each strip is charged its scans and its set-up, but only the distinct streams bring the
// budget. 2,116 tiles of 256 x 256 that all name one arithmetic-coded tile whose scans spend
// nearly its whole share claimed a picture of 134 MP from 40 KB, decoded in 12 s; strips that
// name one stream of a block cost libjpeg's set-up each, which their scans hardly show. The
// second tile or strip goes past what one stream brings.
TEST(TiffJpegStrips, StripsThatNameOneStreamAgainShareItsBudget) {
  const Bytes heavy = testing::shared_heavy_tiles();
  ASSERT_LT(heavy.size(), 60000u);
  const std::size_t tile = testing::heavy_tile().size();
  struct Case {
    const char* name;
    Bytes file;
    const char* kind;
  };
  const Case cases[] = {
      {"heavy tiles", testing::shared_heavy_tiles(room_for(2116 * tile)), "tile"},
      {"strips of a block", testing::tail_strips(6, 0, false, room_for(6 * 400)), "strip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = compress_attachment_image(c.file);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("TIFF: " + std::string(c.kind) +
                                    "s 1 and 2 of the TIFF file "
                                    "name the same bytes, and so many " +
                                    c.kind + "s share theirs"),
              std::string::npos)
        << r.error().text();
  }
  // As the file is, the bytes its tiles name are refused first.
  auto r = compress_attachment_image(heavy);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("TIFF: the tiles of the TIFF file name "), std::string::npos)
      << r.error().text();
  // One strip on the stream of a block decodes.
  EXPECT_TRUE(decode_image(testing::tail_strips(1, 0)).has_value());
}

// TIFF files as writers make them decode: ImageMagick's uncompressed, LZW and deflate strips and
// tiles; an old-style JPEG one (its interchange stream also its one strip), as old scanners
// wrote them; JPEG tiles of which a few name one blank tile, as some writers share them.
TEST(TiffJpegStrips, RealTiffsAsWritersMakeThemDecode) {
  for (const char* options : {"-compress none", "-compress LZW", "-compress Zip",
                              "-compress Zip -define tiff:rows-per-strip=1",
                              "-compress LZW -define tiff:tile-geometry=64x64",
                              "-compress none -define tiff:tile-geometry=128x128"}) {
    SCOPED_TRACE(options);
    auto written = decode_image(testing::make_picture(
        std::string("-size 300x200 plasma:fractal -seed 3 ") + options, "written.tif"));
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_EQ(written->width, 300u);
  }
  const Bytes jpeg = testing::encode(Encoding{"colour"}, 64, 48);
  testing::JpegTiff old_style{{jpeg}, 64, 48, 48, true};
  old_style.compression = COMPRESSION_OJPEG;
  old_style.ycbcr_420 = true;
  auto tiff = decode_image(testing::jpeg_tiff(old_style));
  ASSERT_TRUE(tiff.has_value()) << tiff.error().text();
  auto direct = decode_image(jpeg);
  ASSERT_TRUE(direct.has_value()) << direct.error().text();
  ASSERT_EQ(tiff->pixels.size(), direct->pixels.size());
  for (std::size_t i = 0; i < direct->pixels.size(); i += 997)
    EXPECT_NEAR(tiff->pixels[i], direct->pixels[i], 8) << i;

  Encoding colour{"colour"}, blank{"blank"};
  colour.full_chroma = blank.full_chroma = blank.flat = true;
  testing::JpegTiff tiles{
      {testing::encode(colour, 32, 32), testing::encode(blank, 32, 32)}, 128, 128, 0, true};
  tiles.tile = 32;
  tiles.strip_streams = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  for (std::size_t i = 0; i < 16; ++i)
    if (tiles.strip_streams[i] == 0) {
      tiles.strip_streams[i] = tiles.streams.size();
      tiles.streams.push_back(tiles.streams[0]);
    }
  auto shared = decode_image(testing::jpeg_tiff(tiles));
  ASSERT_TRUE(shared.has_value()) << shared.error().text();
  EXPECT_EQ(shared->width, 128u);
}

// Writers that store identical tiles once name one blank tile from all the blank tiles of a
// mostly blank poster (4096 x 4096, a photo in three of its 256 tiles), so that its tiles name
// the file many times over. Its JPEG, deflate and uncompressed tiles decode: each blank tile
// names no more than a sixteenth of what it decodes to (all of it, uncompressed), and a JPEG
// one costs one pass over its blocks.
TEST(TiffJpegStrips, PostersWhoseBlankTilesNameOneTileDecode) {
  constexpr std::uint32_t kTile = 256, kEdge = 4096;
  Bytes gradient, white(std::size_t{kTile} * kTile * 3, 255);
  for (std::uint32_t y = 0; y < kTile; ++y)
    for (std::uint32_t x = 0; x < kTile * 3; ++x) gradient.push_back(static_cast<std::uint8_t>(x));
  auto deflated = [](const Bytes& raw) {
    Bytes out(compressBound(raw.size()));
    uLongf size = out.size();
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), raw.size(), 9), Z_OK);
    out.resize(size);
    return out;
  };
  Encoding photo{"photo"}, blank{"blank"};
  photo.full_chroma = blank.full_chroma = blank.flat = true;
  struct Case {
    const char* name;
    std::uint16_t compression;
    Bytes photo, blank;
  };
  const Case cases[] = {
      {"JPEG", COMPRESSION_JPEG, testing::encode(photo, kTile, kTile),
       testing::encode(blank, kTile, kTile)},
      {"deflate", COMPRESSION_ADOBE_DEFLATE, deflated(gradient), deflated(white)},
      {"uncompressed", COMPRESSION_NONE, gradient, white},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::JpegTiff t{{c.blank}, kEdge, kEdge, 0, true};
    t.tile = kTile;
    t.compression = c.compression;
    t.strip_streams.assign((kEdge / kTile) * (kEdge / kTile), 0);
    for (const std::size_t i : {100u, 101u, 117u}) {
      t.strip_streams[i] = t.streams.size();
      t.streams.push_back(c.photo);
    }
    const Bytes file = testing::jpeg_tiff(t);
    const std::size_t named = 253 * c.blank.size() + 3 * c.photo.size();
    EXPECT_GT(named, 4 * file.size());
    auto r = decode_image(file);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    if (r) EXPECT_EQ(r->width, kEdge);
  }
}

}  // namespace
}  // namespace avno::image
