#include "assistant/model/file_download_progress.h"

#include <gtest/gtest.h>

namespace avno::model {
namespace {

TEST(FileDownloadProgressTest, SizesForPeople) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.0 B"}, {512, "512.0 B"}, {1023, "1023.0 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
      {1024ull * 1024, "1.0 MB"}, {5ull << 30, "5.0 GB"}, {2048ull << 30, "2048.0 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(FileDownloadProgressTest, StatusLinesAndCompletionText) {
  FileDownloadProgress r;
  EXPECT_EQ(log_asset_file_complete(r, false, 0, 0, 0, 0, true).status, "Download queued");
  EXPECT_EQ(log_asset_file_complete(r, true, 2048, 0, 1024, 50, false).status, "Downloading... 1.0 KB / 2.0 KB");
  EXPECT_EQ(log_asset_file_complete(r, true, 0, 0, 10, 0, false).status, "Downloading... 10.0 B");
  EXPECT_EQ(log_asset_file_complete(r, false, 0, 0, 0, 0, false).status, "Downloading...");
  EXPECT_FALSE(log_asset_file_complete(r, false, 0, 0, 0, 0, false).log_text);
  r = {.label = "part 1", .bytes = 300, .elapsed_ms = 12, .rate = 1536.7, .retries = 2, .log_completion = true};
  EXPECT_EQ(log_asset_file_complete(r, false, 0, 0, 0, 0, false).log_text.value(),
            "Asset download file complete label=part 1 bytes=300 elapsedMs=12 rate=1.5 KB/s retries=2");
}

}  // namespace
}  // namespace avno::model
