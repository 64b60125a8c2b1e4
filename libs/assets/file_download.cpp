/*
 * Brings a list of targets to disk one after another, skipping those already there with the right
 * content. Every file is first checked locally or probed with a HEAD request, so that the first
 * progress event can show the totals; then each missing one is fetched in parts or as one stream.
 * A failed ranged attempt can fall back to a stream, and finish_target moves a temporary file to
 * its final path only after its digest matches. The first target that fails ends the task, but
 * those finished before it stay and are recognised on the next run.
 */
#include "libs/assets/file_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "libs/assets/file_digest.h"

namespace avno::assets {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct HeadProbe final : TransferHandler {
  std::optional<ResponseHead> head;
  bool on_head(const ResponseHead& h) override {
    head = h;
    return true;
  }
  bool on_data(std::span<const char>) override { return true; }
};

// Folds ASCII letters only, whatever the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

// Any failure, a cancellation included, gives the empty info: size unknown, no ranges, no
// validators. The download is then tried as a stream, and the caller checks for cancellation
// itself.
RemoteFileInfo probe_remote_file(const HttpClient& client, const std::string& url, const CancelToken& cancel) {
  HeadProbe probe;
  auto end = run_transfer(client, HttpRequest{HttpMethod::Head, url, {}}, probe, cancel);
  RemoteFileInfo info;
  if (!end || end->transport_error || !probe.head || probe.head->status < 200 || probe.head->status > 299) {
    return info;
  }
  // A declared length of 0 counts as not declared, so it cannot fail the size comparison in
  // download_one_target.
  if (auto size = probe.head->content_length(); size && *size > 0) info.declared_size = size;
  auto ranges = probe.head->header("accept-ranges");
  info.accepts_ranges = ranges && equal_ignoring_case(*ranges, "bytes");
  info.validators = response_validators(*probe.head);
  return info;
}

bool verify_existing_file(const DownloadTarget& target) {
  auto length = existing_file_length(target.path);
  // Comparing lengths costs little and spares the hashing of a file that cannot match.
  if (!length || *length != target.size) return false;
  // A read error counts like a mismatch here: the file is not accepted and will be downloaded.
  if (!verify_sha256_blocking(target.path, target.sha256, target.label)) return false;
  remove_download_files(target.path);
  return true;
}

// Verifies the closed temporary file and renames it to T. Only a digest mismatch deletes the
// temporary file and `sidecar`: a read error while hashing leaves a possibly good file in place.
std::expected<void, DownloadError> finish_target(const DownloadTarget& target, const fs::path& sidecar) {
  fs::path temp = download_temp_path(target.path);
  if (auto verified = verify_sha256_blocking(temp, target.sha256, target.label); !verified) {
    if (verified.error().kind == DownloadErrorKind::Validation) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      fs::remove(sidecar, ignored);
    }
    return verified;
  }
  std::error_code ec;
  // Asks about the path itself without following a link, so a link whose destination is gone is
  // found and removed too.
  if (fs::exists(fs::symlink_status(target.path, ec))) {
    fs::remove(target.path, ec);
    if (ec) return std::unexpected(map_io_error(ec));
  }
  fs::rename(temp, target.path, ec);
  if (ec) return std::unexpected(map_io_error(ec));
  // The sidecars go only after the rename: if that fails, the temporary file still has its resume
  // state beside it. A sidecar that cannot be deleted does not fail the download.
  fs::remove(range_metadata_path(target.path), ec);
  fs::remove(partial_metadata_path(target.path), ec);
  // The digest can match while the caller's size is wrong: with 7 expected and 8 bytes on disk,
  // the file is deleted and the mismatch reported. A length that cannot be read is let through.
  if (auto length = existing_file_length(target.path); length && *length != target.size) {
    fs::remove(target.path, ec);
    return std::unexpected(DownloadError::size_mismatch(target.size, *length));
  }
  return {};
}

std::expected<TargetOutcome, DownloadError> download_one_target(const DownloadTarget& target,
                                                                const RemoteFileInfo& remote,
                                                                const HttpClient& client, const CancelToken& cancel,
                                                                const FileProgressSink& sink) {
  if (!target.path.has_parent_path()) return std::unexpected(DownloadError::invalid_target(target.path.string()));
  std::error_code ec;
  fs::create_directories(target.path.parent_path(), ec);
  if (ec) return std::unexpected(map_io_error(ec));
  if (remote.declared_size && *remote.declared_size != target.size) {
    return std::unexpected(DownloadError::size_mismatch(target.size, *remote.declared_size));
  }
  std::optional<DownloadError> ranged_error;
  if (target.size >= kRangedThreshold && remote.accepts_ranges) {
    auto ranged = download_ranges(target, remote.validators, client, cancel, sink);
    // Starts out as success and means something only when the ranged download itself succeeded,
    // which is why both are tested together.
    std::expected<void, DownloadError> finished;
    if (ranged) finished = finish_target(target, range_metadata_path(target.path));
    if (ranged && finished) {
      return TargetOutcome{Clock::now() - ranged->start, target.size, ranged->transferred, ranged->retries};
    }
    DownloadError error = ranged ? finished.error() : ranged.error();
    auto kind = error.kind;
    // These kinds end the target without a second attempt as a stream. Nothing is deleted here, so
    // after a cancellation the parts already fetched can be resumed later.
    if (kind == DownloadErrorKind::Cancelled || kind == DownloadErrorKind::Validation ||
        kind == DownloadErrorKind::StorageFull) {
      return std::unexpected(error);
    }
    ranged_error = error;
    // The parts leave gaps in a file that already has its full length, so a stream must not take
    // that length as bytes received.
    remove_download_files(target.path);
  } else if (fs::exists(fs::symlink_status(range_metadata_path(target.path), ec))) {
    remove_download_files(target.path);  // a file written in parts is never resumed as a stream
  }
  auto streamed = download_streamed(target, client, cancel, sink);
  if (streamed) return streamed;
  // When both ways failed, the error returned carries both causes, not just the later one.
  if (!ranged_error) return streamed;
  return std::unexpected(DownloadError::fallback(streamed.error(), *ranged_error));
}

std::expected<void, DownloadError> download_file_task(const std::vector<DownloadTarget>& targets,
                                                      const HttpClient& client, const ProgressSink& sink,
                                                      const CancelToken& cancel) {
  if (targets.empty()) return {};
  // All digests are checked before any disk or network work, so a malformed one in the last target
  // stops the task before the first is fetched.
  for (const auto& t : targets) {
    if (auto ok = check_sha256_text(t.sha256); !ok) return std::unexpected(ok.error());
  }
  if (cancel.is_cancel_requested()) return std::unexpected(DownloadError::cancelled());
  std::vector<bool> complete;
  std::vector<RemoteFileInfo> remote;
  for (const auto& t : targets) {
    complete.push_back(verify_existing_file(t));
    // A verified file needs no request. Both lists get one entry per target and share its index.
    remote.push_back(complete.back() ? RemoteFileInfo{t.size, std::nullopt, false}
                                     : probe_remote_file(client, t.url, cancel));
  }
  AssetTotal total{true, 0};
  for (const auto& t : targets) {
    std::uint64_t sum = total.bytes + t.size;
    // Unsigned addition wraps, so a sum below the previous total means overflow: 2^64 - 1 plus 2
    // gives 1. Once cleared, known stays false for the rest of the loop.
    if (sum < total.bytes) total.known = false;
    total.bytes = sum;
  }
  total.known = total.known && total.bytes > 0;
  std::vector<FileProgress> files;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::uint64_t on_disk = downloaded_bytes_on_disk(targets[i], remote[i], complete[i]);
    // Capped at the size, because the count on disk may exceed it. The transferred bytes start at
    // 0, as those on disk were not fetched by this run.
    files.push_back(FileProgress{targets[i].size, {}, std::min(on_disk, targets[i].size), 0, 0});
  }
  auto report = [&](ProgressEvent event) {
    if (sink) sink(event, total, files);
  };
  report(ProgressEvent{ProgressKind::Preparing, false, 0, {}});
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (complete[i]) continue;
    if (cancel.is_cancel_requested()) return std::unexpected(DownloadError::cancelled());
    // The index is copied while the lists are shared, so the entry is updated before the sink is
    // shown the whole list.
    FileProgressSink record_file_progress = [&, i](const FileProgress& p) {
      files[i] = p;
      report(ProgressEvent{ProgressKind::File, false, i, targets[i].label});
    };
    auto outcome = download_one_target(targets[i], remote[i], client, cancel, record_file_progress);
    if (!outcome) {
      // A cancellation is passed on as it is, so the caller can recognise its kind; other errors
      // are wrapped with the label of the target.
      if (outcome.error().kind == DownloadErrorKind::Cancelled) return std::unexpected(outcome.error());
      return std::unexpected(DownloadError::target(targets[i].label, outcome.error()));
    }
    files[i] = FileProgress{targets[i].size, outcome->elapsed, targets[i].size, outcome->transferred, outcome->retries};
    report(ProgressEvent{ProgressKind::File, true, i, targets[i].label});
  }
  // Also reached when every file was already there, with Preparing as the only event before it; an
  // empty target list reports nothing at all.
  report(ProgressEvent{ProgressKind::Complete, false, 0, {}});
  return {};
}

}  // namespace avno::assets
