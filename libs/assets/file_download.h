// The download of an asset's files: per target, a check of what is already in place, one HEAD
// request, then four ranged parts (files of at least 1 MiB on servers that accept ranges) or one
// resumable stream, with at most three attempts per stream or part, a size and SHA-256 check
// and the rename to the final name. Runs on the calling thread, which it blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "libs/assets/asset.h"
#include "libs/assets/cancel_token.h"
#include "libs/assets/download_error.h"
#include "libs/assets/download_progress.h"
#include "libs/assets/download_sidecar.h"
#include "libs/assets/http_client.h"
#include "libs/assets/ranged_download.h"

namespace avno::assets {

// Files of at least this size go to the ranged method when the server accepts ranges.
inline constexpr std::uint64_t kRangedThreshold = 1'048'576;

// Downloads every target that is not already complete, in order; reports Preparing, File and
// Complete events (and running numbers) to `sink`. Errors: InvalidTarget for a bad digest text
// and Cancelled, both unwrapped; every other failure as Target(label, error).
std::expected<void, DownloadError> download_file_task(const std::vector<DownloadTarget>& targets,
                                                      const HttpClient& client, const ProgressSink& sink,
                                                      const CancelToken& cancel);

// One HEAD request; never fails (a failure means nothing is known).
RemoteFileInfo probe_remote_file(const HttpClient& client, const std::string& url,
                                 const CancelToken& cancel = CancelToken());

// True when T has the target's size and digest (leftover download files are then removed).
bool verify_existing_file(const DownloadTarget& target);

// What one finished target cost.
struct TargetOutcome {
  std::chrono::nanoseconds elapsed{0};
  std::uint64_t size = 0;
  std::uint64_t transferred = 0;
  std::uint32_t retries = 0;
};

// Fetches one target to T by the ranged method (falling back to a stream) or a stream.
std::expected<TargetOutcome, DownloadError> download_one_target(const DownloadTarget& target,
                                                                const RemoteFileInfo& remote,
                                                                const HttpClient& client, const CancelToken& cancel,
                                                                const FileProgressSink& sink);

// The single-stream method: up to 3 attempts, resuming from the temporary file when the partial
// sidecar holds a validator.
std::expected<TargetOutcome, DownloadError> download_streamed(const DownloadTarget& target,
                                                              const HttpClient& client, const CancelToken& cancel,
                                                              const FileProgressSink& sink);

// Verifies the closed temporary file and renames it to T; a digest mismatch deletes the
// temporary file and `sidecar` (the method's own).
std::expected<void, DownloadError> finish_target(const DownloadTarget& target, const std::filesystem::path& sidecar);

}  // namespace avno::assets
