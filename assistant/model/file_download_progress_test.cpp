#include "assistant/model/file_download_progress.h"

#include <gtest/gtest.h>

#include <cmath>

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
  const std::pair<double, const char*> rates[] = {
      {NAN, "rate=0.0 B/s"}, {INFINITY, "rate=0.0 B/s"}, {-5, "rate=0.0 B/s"}, {1e30, "rate=17179869184.0 GB/s"}};
  for (const auto& [rate, text] : rates) {
    r.rate = rate;
    const auto line = log_asset_file_complete(r, false, 0, 0, 0, 0, false).log_text.value();
    EXPECT_NE(line.find(text), std::string::npos) << line;
  }
}

TEST(AssetProgressRecordTest, TotalsCurrentFileAndCompletion) {
  using assets::FileProgress;
  using assets::ProgressEvent;
  using assets::ProgressKind;
  using namespace std::chrono_literals;
  std::vector<FileProgress> files = {{100, 0ns, 40, 0, 0}, {std::nullopt, 2s, 10, 10, 3}};

  // Preparing: bytes already on disk count; the download's own total wins when it is known.
  auto prep = asset_progress_record({ProgressKind::Preparing}, {true, 500}, files);
  EXPECT_EQ(prep.label, "Preparing downloads");
  EXPECT_EQ(prep.downloaded, 50u);
  EXPECT_EQ(prep.total_size, 500u);
  EXPECT_EQ(prep.bytes, 0u);
  // Without it the known file sizes are summed; none known means no total.
  EXPECT_EQ(asset_progress_record({ProgressKind::Preparing}, {}, files).total_size, 100u);
  EXPECT_FALSE(asset_progress_record({ProgressKind::Preparing}, {}, std::vector<FileProgress>{{}}).total_size);

  auto second = asset_progress_record({ProgressKind::File, true, 1, "mmproj.gguf"}, {true, 500}, files);
  EXPECT_EQ(second.label, "mmproj.gguf");
  EXPECT_TRUE(second.log_completion);
  EXPECT_EQ(second.bytes, 10u);
  EXPECT_EQ(second.elapsed_ms, 2000u);
  EXPECT_DOUBLE_EQ(second.rate, 5.0);
  EXPECT_EQ(second.retries, 3u);
  // No time spent gives a rate of 0; an index outside the list keeps the label only.
  EXPECT_EQ(asset_progress_record({ProgressKind::File, false, 0, "m"}, {}, files).rate, 0.0);
  auto outside = asset_progress_record({ProgressKind::File, false, 7, "x"}, {}, files);
  EXPECT_EQ(outside.label, "x");
  EXPECT_EQ(outside.bytes + outside.elapsed_ms + outside.retries, 0u);

  auto done = asset_progress_record({ProgressKind::Complete}, {}, files);
  EXPECT_EQ(done.label, "Complete");
  EXPECT_EQ(done.total_size, 50u);  // the bytes on disk stand in for an unknown total
  EXPECT_FALSE(done.log_completion);
}

}  // namespace
}  // namespace avno::model
