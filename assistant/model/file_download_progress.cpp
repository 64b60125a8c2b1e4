#include "assistant/model/file_download_progress.h"

#include <fmt/format.h>

namespace avno::model {

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{:.1f} B", static_cast<double>(bytes));
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

AssetFileStatus log_asset_file_complete(const FileDownloadProgress& record, bool has_total, std::uint64_t total,
                                        std::size_t, std::uint64_t downloaded, double, bool queued) {
  AssetFileStatus out;
  if (queued) {
    out.status = "Download queued";
  } else if (has_total && total > 0) {
    out.status = "Downloading... " + format_size(downloaded) + " / " + format_size(total);
  } else if (downloaded > 0) {
    out.status = "Downloading... " + format_size(downloaded);
  } else {
    out.status = "Downloading...";
  }
  if (record.log_completion) {
    const auto whole_rate = record.rate > 0 && record.rate < 1.8e19 ? static_cast<std::uint64_t>(record.rate) : 0;
    out.log_text = fmt::format("Asset download file complete label={} bytes={} elapsedMs={} rate={}/s retries={}",
                               record.label, record.bytes, record.elapsed_ms, format_size(whole_rate), record.retries);
  }
  return out;
}

}  // namespace avno::model
