// One file's download progress as the asset installer reports it, and the status line and
// completion log text built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "libs/assets/download_progress.h"

namespace avno::model {

struct FileDownloadProgress {
  std::optional<std::uint64_t> total_size;  // the file's size in bytes, when known
  std::string label;                        // "Preparing downloads", a part's message, "Complete"
  std::uint64_t downloaded = 0;             // bytes received over all parts of the file
  std::uint64_t bytes = 0;                  // bytes of the part the report names
  std::uint64_t elapsed_ms = 0;             // of that part
  double rate = 0;                          // bytes per second of that part
  std::uint32_t retries = 0;                // of that part
  bool log_completion = false;              // the report asks for a completion log line
};

// The record of one asset built from what its download reported (`report_download_progress`
// minus the publishing): the asset's total and bytes on disk, the current file's numbers (zero
// when the event names no file in `files`), "Preparing downloads", the file's label or "Complete".
FileDownloadProgress asset_progress_record(const assets::ProgressEvent& event, assets::AssetTotal total,
                                           std::span<const assets::FileProgress> files);

// A byte count for people: one decimal, "B" below 1024, else "KB", "MB" or "GB" (1536 gives
// "1.5 KB"; 1024 GB and more stay in "GB").
std::string format_size(std::uint64_t bytes);

struct AssetFileStatus {
  std::string status;                   // "Download queued", "Downloading... 1.0 MB / 2.0 MB", ...
  std::optional<std::string> log_text;  // present when the record asks for a completion line
};

AssetFileStatus log_asset_file_complete(const FileDownloadProgress& record, bool has_total, std::uint64_t total,
                                        std::size_t file_index, std::uint64_t downloaded, double fraction,
                                        bool queued);

}  // namespace avno::model
