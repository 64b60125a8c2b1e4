#include "desktop/commands/chat_db/attachment_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "desktop/records/chat_db_records.h"
#include "heic-decoder/lib/uncompressed_test_files.h"
#include "libs/image/codec.h"
#include "libs/image/image_error.h"
#include "libs/image/jpeg_fixture_test.h"
#include "libs/json/schema.h"

namespace avno::desktop::chat_db {
namespace {

namespace fs = std::filesystem;

// The file picked as an attachment becomes a JPEG of the given size, orange at its centre.
void expect_orange_jpeg(const fs::path& scope, const fs::path& file, std::uint32_t width, std::uint32_t height) {
  auto r = compress_attachment_image_file(scope, file.string());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto jpeg = image::make_jpeg_decoder(*r);
  ASSERT_TRUE(jpeg.has_value());
  auto picture = (*jpeg)->read_image();
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, width);
  EXPECT_EQ(picture->height, height);
  const std::size_t centre = (std::size_t{height / 2} * width + width / 2) * 3;
  const int orange[] = {255, 165, 0};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(picture->data[centre + c], orange[c], 6) << c;
}

class AttachmentImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("avno_attach_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(scope_ / "pics");
    fs::create_directories(base_ / "scopeX");
    const std::string cmd = "/usr/bin/convert -size 800x400 xc:orange '" + (scope_ / "pics/a.png").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::copy_file(scope_ / "pics/a.png", base_ / "scopeX/a.png");
    std::ofstream(scope_ / "notes.txt") << "not a picture";
    fs::create_symlink(base_ / "scopeX/a.png", scope_ / "escape.png");
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  fs::path scope_ = fs::temp_directory_path() / ("avno_attach_" + std::to_string(::getpid())) / "scope";
};

TEST_F(AttachmentImageFile, PathsOutsideTheScopeAreRefused) {
  const std::string refused[] = {
      (base_ / "scopeX/a.png").string(),           // a sibling whose name starts like the scope
      (scope_ / "escape.png").string(),            // a link out of the scope
      (scope_ / "pics/../../scopeX/a.png").string(),
      (scope_ / "missing.png").string(),
  };
  for (const auto& path : refused) {
    auto r = compress_attachment_image_file(scope_, path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), CommandError::named("io_scope", "image file is outside the allowed filesystem scope")) << path;
  }
  EXPECT_FALSE(compress_attachment_image_file({}, (scope_ / "pics/a.png").string()).has_value());
}

TEST_F(AttachmentImageFile, APictureInsideBecomesAJpegAnsweredAsByteValues) {
  auto r = compress_attachment_image_file(scope_, (scope_ / "pics/../pics/a.png").string());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_GT(r->size(), 4u);
  EXPECT_EQ((*r)[0], 0xFF);
  EXPECT_EQ((*r)[1], 0xD8);
  EXPECT_EQ(json::to_text(*r), byte_array_answer(*r));
}

TEST_F(AttachmentImageFile, AnUncompressedHeifBecomesAJpeg) {
  // An orange 640 x 400 picture stored uncompressed (zlib-packed pixels) in a HEIF file.
  namespace t = heic::testing;
  t::UnciSource orange = t::make_unci_source(640, 400, {{4, 8}, {5, 8}, {6, 8}}, 0, 1);
  const std::uint16_t rgb[] = {255, 165, 0};
  for (std::uint16_t type = 4; type <= 6; ++type) std::fill(orange.planes[type].begin(), orange.planes[type].end(), rgb[type - 4]);
  const t::Buf file = t::unci_file(orange, {.compression = t::UnciCompression{"zlib", 0}});
  std::ofstream(scope_ / "pics/orange.heif", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  expect_orange_jpeg(scope_, scope_ / "pics/orange.heif", 512, 320);
}

TEST_F(AttachmentImageFile, AnAvifBecomesAJpeg) {
  if (!fs::exists("/usr/bin/avifenc")) GTEST_SKIP() << "avifenc missing";
  const std::string cmd = "/usr/bin/avifenc -s 8 -y 420 '" + (scope_ / "pics/a.png").string() + "' '" +
                          (scope_ / "pics/orange.avif").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  expect_orange_jpeg(scope_, scope_ / "pics/orange.avif", 512, 256);
}

TEST_F(AttachmentImageFile, UndecodableFilesAnswerTheImageCode) {
  auto r = compress_attachment_image_file(scope_, (scope_ / "notes.txt").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CommandError::named("image", "decode error: The image format could not be determined"));
}

TEST_F(AttachmentImageFile, OnlyRegularFilesWithinTheDecodeBudgetAreRead) {
  ASSERT_EQ(::mkfifo((scope_ / "pipe.png").c_str(), 0600), 0);
  // Sparse: no disk space, but one byte over the budget.
  std::ofstream(scope_ / "huge.png").put('\x89');
  fs::resize_file(scope_ / "huge.png", image::MAX_DECODE_BYTES + 1);

  struct Case {
    fs::path path;
    CommandError expected;
  };
  const Case cases[] = {
      {scope_ / "pipe.png",
       CommandError::named("io", "failed to read image file '" + (scope_ / "pipe.png").string() + "': not a regular file")},
      {scope_ / "pics",
       CommandError::named("io", "failed to read image file '" + (scope_ / "pics").string() + "': not a regular file")},
      {scope_ / "huge.png",
       CommandError::named("image_too_large",
                           "image too large: the file has 536870913 bytes, more than the limit of 536870912 bytes")},
  };
  for (const auto& c : cases) {
    auto pending = std::async(std::launch::async, [&] { return compress_attachment_image_file(scope_, c.path.string()); });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << " is still being read";
      ::close(::open(c.path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader stuck on the FIFO go on
    }
    auto r = pending.get();
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.expected) << c.path;
  }
}

// TIFF files whose strips or tiles all name one stream, dropped and compressed: libtiff read the
// stream again for each strip, so that a file of 1 MB (83,000 strips on a stream with a 500 KB
// tail) held the thread for 33 s, one of 2 MB for 149 s and one of 4 MB for minutes; 40 KB of
// tiles that all name one heavy tile claimed 134 MP and decoded for 12 s. Each is refused in
// words before libtiff decodes a strip, also with room in the file for all the bytes its
// strips name.
TEST_F(AttachmentImageFile, TiffsWhoseStripsNameOneStreamAgainAndAgainAreRefused) {
  namespace t = image::testing;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string refusal;
  };
  const std::string too_many = " of the TIFF file name ";
  const Case cases[] = {
      {"tail-1mb.tif", t::tail_strips(83000, 500000), "the strips" + too_many},
      {"tail-2mb.jpg", t::tail_strips(160000, 1040000), "the strips" + too_many},
      {"tail-4mb.tif", t::tail_strips(490000, 1040000), "the strips" + too_many},
      {"tail-tiles-1mb.tif", t::tail_strips(83000, 500000, true), "the tiles" + too_many},
      {"blocks-4mb.tif", t::tail_strips(660000, 0), "the strips" + too_many},
      {"heavy-tiles.tif", t::shared_heavy_tiles(), "the tiles" + too_many},
      {"heavy-tiles-roomy.tif", t::shared_heavy_tiles(2116 * t::heavy_tile().size() / 4),
       "tiles 1 and 2 of the TIFF file name the same bytes, and so many tiles share theirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = scope_ / "pics" / c.name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
    auto r = compress_attachment_image_file(scope_, path.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().name, "image");
    EXPECT_NE(r.error().message.find("; the fallback through the TIFF library failed as well: failed to decode "
                                     "TIFF image data: " +
                                     c.refusal),
              std::string::npos)
        << r.error().message.substr(0, 400);
  }
}

}  // namespace
}  // namespace avno::desktop::chat_db
