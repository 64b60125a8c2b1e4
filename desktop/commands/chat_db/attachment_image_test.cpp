#include "desktop/commands/chat_db/attachment_image.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/records/chat_db_records.h"
#include "libs/json/schema.h"

namespace avno::desktop::chat_db {
namespace {

namespace fs = std::filesystem;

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

TEST_F(AttachmentImageFile, UndecodableFilesAnswerTheImageCode) {
  auto r = compress_attachment_image_file(scope_, (scope_ / "notes.txt").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CommandError::named("image", "decode error: The image format could not be determined"));
}

}  // namespace
}  // namespace avno::desktop::chat_db
