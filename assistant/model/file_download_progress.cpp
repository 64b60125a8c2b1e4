#include "assistant/model/file_download_progress.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace avno::model {

namespace {

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

FileDownloadProgress asset_progress_record(const assets::ProgressEvent& event, assets::AssetTotal total,
                                           std::span<const assets::FileProgress> files) {
  using assets::ProgressKind;
  FileDownloadProgress r;
  for (const auto& f : files) r.downloaded = assets::saturating_add(r.downloaded, f.downloaded);
  if (event.kind == ProgressKind::Complete) {
    r.label = "Complete";
    r.total_size = total.known ? total.bytes : r.downloaded;
    return r;
  }
  if (files.empty() || total.known) {
    if (total.known) r.total_size = total.bytes;
  } else {
    std::uint64_t sum = 0;
    for (const auto& f : files) sum = assets::saturating_add(sum, f.total.value_or(0));
    if (sum != 0) r.total_size = sum;
  }
  const bool is_file = event.kind == ProgressKind::File;
  r.label = is_file ? event.label : "Preparing downloads";
  r.log_completion = is_file && event.file_complete;
  if (is_file && event.file_index < files.size()) {
    const auto& f = files[event.file_index];
    r.bytes = f.downloaded;
    r.retries = f.retries;
    r.elapsed_ms = whole_ms(f.elapsed);
    const double seconds = std::chrono::duration<double>(f.elapsed).count();
    r.rate = seconds > 0 ? static_cast<double>(f.transferred) / seconds : 0;
  }
  return r;
}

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

namespace {

// Not finite or not above zero gives 0; too large for 64 bits gives the largest count.
std::uint64_t whole_bytes_per_second(double rate) {
  if (!std::isfinite(rate) || !(rate > 0)) return 0;
  if (rate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

}  // namespace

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
    const auto whole_rate = whole_bytes_per_second(record.rate);
    out.log_text = fmt::format("Asset download file complete label={} bytes={} elapsedMs={} rate={}/s retries={}",
                               record.label, record.bytes, record.elapsed_ms, format_size(whole_rate), record.retries);
  }
  return out;
}

}  // namespace avno::model
