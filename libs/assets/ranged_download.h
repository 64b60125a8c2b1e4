// A large file fetched as four byte ranges over four connections at once, each written straight
// to its place in one pre-sized temporary file; the range sidecar records the completed parts
// and how far each other part got, so that a later run (or attempt) fetches only what is missing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "libs/assets/asset.h"
#include "libs/assets/cancel_token.h"
#include "libs/assets/content_range.h"
#include "libs/assets/download_error.h"
#include "libs/assets/download_progress.h"
#include "libs/assets/http_client.h"

namespace avno::assets {

// Receives the file's running numbers (the file download's `record_file_progress`).
using FileProgressSink = std::function<void(const FileProgress&)>;

// Totals of a finished ranged download.
struct RangeTotals {
  std::chrono::steady_clock::time_point start;
  std::uint64_t transferred = 0;
  std::uint32_t retries = 0;
};

// Fetches what is missing of every part of `target` into T + ".tmp" (sized to target.size) and
// closes it. Each part has up to 3 attempts; the first final failure stops all parts.
// Errors: Cancelled, Network, Http, Protocol, SizeMismatch, StorageFull, Io, Json.
// Runs on the calling thread; `sink` is called from it.
std::expected<RangeTotals, DownloadError> download_ranges(const DownloadTarget& target,
                                                          const std::optional<ResponseValidators>& validators,
                                                          const HttpClient& client, const CancelToken& cancel,
                                                          const FileProgressSink& sink);

// Writes all of `data` at `offset` with positioned writes; a write of zero bytes is an Io error
// "failed to write range bytes".
std::expected<void, DownloadError> write_range_bytes(int fd, std::span<const char> data, std::uint64_t offset);

}  // namespace avno::assets
