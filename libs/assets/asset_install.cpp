#include "libs/assets/asset_install.h"

#include <sys/statvfs.h>

#include <exception>
#include <set>
#include <thread>

#include "libs/assets/archive_unpack.h"
#include "libs/assets/file_download.h"

namespace avno::assets {

namespace {

std::expected<void, DownloadError> download_and_install(const AssetStore& store, const Asset& asset,
                                                        InstallProgress& progress, const CancelToken& cancel,
                                                        std::size_t slot) {
  auto client = download_client(store);
  if (!client) return std::unexpected(client.error());
  const ProgressSink sink = [&progress, slot](const ProgressEvent& e, AssetTotal t, std::span<const FileProgress> f) {
    progress.report(slot, e, t, f);
  };
  // The download checks the token itself and stops at once; its partial files stay staged.
  auto downloaded = download_file_task(staging_paths(store, asset), **client, sink, cancel);
  if (!downloaded) return downloaded;
  if (const auto* files = asset.files()) return commit_staged_asset(store, asset, *files);
  return unpack_asset_archive(store, asset, cancel);
}

// Whether what the download wrote must go: a full disk cannot finish it there, and a discarded
// download is not wanted. The codes read through a whole-file fallback to how it ended.
bool leaves_nothing(const DownloadError& error, const Discarded& discarded) {
  const std::string code = asset_error_code(error);
  if (code == "storage_full") return true;
  return code == "cancelled" && discarded && discarded();
}

// Blocks a download takes beyond its bytes: for each file its download record and the file
// system's index of a large file's blocks; for each asset its folder and its kind's folder.
constexpr std::uint64_t kBlocksBesideEachFile = 2;
constexpr std::uint64_t kBlocksForEachAsset = 2;

// What the files of `assets` still need, by their own records: with `block` 0 their bytes, else
// the blocks of that size that the download takes on the disk. Nothing when the sum overflows.
std::optional<std::uint64_t> still_needed(const AssetStore& store, const std::vector<Asset>& assets,
                                          std::uint64_t block) {
  std::uint64_t sum = 0;
  const auto add_blocks = [&sum, block](std::uint64_t count) {
    std::uint64_t bytes = 0;
    return !__builtin_mul_overflow(count, block, &bytes) && !__builtin_add_overflow(sum, bytes, &sum);
  };
  for (const auto& asset : assets) {
    if (is_asset_installed(store, asset)) continue;
    bool started = false;
    for (const auto& target : staging_paths(store, asset)) {
      if (is_regular_file_entry(target.path)) continue;
      const std::uint64_t on_disk = recorded_bytes_on_disk(target);
      if (on_disk >= target.size) continue;
      const std::uint64_t missing = target.size - on_disk;
      started = true;
      if (block == 0) {
        if (__builtin_add_overflow(sum, missing, &sum)) return std::nullopt;
      } else if (!add_blocks(missing / block + (missing % block != 0) + kBlocksBesideEachFile)) {
        return std::nullopt;
      }
    }
    if (started && block != 0 && !add_blocks(kBlocksForEachAsset)) return std::nullopt;
  }
  return sum;
}

std::optional<struct statvfs> statvfs_at(const std::filesystem::path& folder) {
  std::filesystem::path probe = folder;
  std::error_code ec;
  while (!std::filesystem::exists(probe, ec) && probe.has_parent_path() && probe != probe.parent_path()) {
    probe = probe.parent_path();
  }
  struct statvfs fs{};
  if (::statvfs(probe.c_str(), &fs) != 0) return std::nullopt;
  return fs;
}

}  // namespace

std::optional<std::uint64_t> bytes_still_needed(const AssetStore& store, const std::vector<Asset>& assets) {
  return still_needed(store, assets, 0);
}

std::optional<std::uint64_t> free_bytes_at(const std::filesystem::path& folder) {
  const auto fs = statvfs_at(folder);
  if (!fs) return std::nullopt;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(fs->f_bavail), static_cast<std::uint64_t>(fs->f_frsize), &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::uint64_t> block_size_at(const std::filesystem::path& folder) {
  const auto fs = statvfs_at(folder);
  if (!fs) return std::nullopt;
  return static_cast<std::uint64_t>(fs->f_frsize);
}

std::expected<void, DownloadError> check_room_for(const AssetStore& store, const std::vector<Asset>& assets) {
  const std::filesystem::path folder = store.root / ".staging";
  const auto available = free_bytes_at(folder);
  if (!available) return {};
  // Counted as the file system counts them: a download that fits by its bytes alone fails at
  // its last blocks, after the whole transfer.
  const auto needed = still_needed(store, assets, block_size_at(folder).value_or(0));
  if (needed && *needed > *available) return std::unexpected(DownloadError::storage_short(*needed, *available));
  return {};
}

std::expected<void, DownloadError> run_asset_install(const AssetStore& store, const Asset& asset,
                                                     const std::shared_ptr<Semaphore>& key_lock,
                                                     InstallProgress& progress, const CancelToken& cancel,
                                                     std::size_t slot, const Discarded& discarded) {
  progress.set_state(slot, SlotState::Waiting);
  std::expected<void, DownloadError> result;
  if (!key_lock->acquire(cancel)) {
    result = std::unexpected(DownloadError::cancelled());
  } else {
    SemaphorePermit key(key_lock);
    if (!is_asset_installed(store, asset)) {
      if (!store.shared->install_permits->acquire(cancel)) {
        result = std::unexpected(DownloadError::cancelled());
      } else {
        SemaphorePermit permit(store.shared->install_permits);
        progress.set_state(slot, SlotState::Running);
        result = download_and_install(store, asset, progress, cancel, slot);
      }  // the permit goes back before the key lock
      // Still under the key lock, so no other download of the asset writes there meanwhile.
      if (!result && leaves_nothing(result.error(), discarded)) (void)remove_existing_path(staging_dir(store, asset));
    }
  }
  progress.set_state(slot, result ? SlotState::Done : SlotState::Failed);
  return result;
}

std::expected<void, DownloadError> pick_install_result(std::span<const std::expected<void, DownloadError>> results) {
  const DownloadError* chosen = nullptr;
  for (const auto& r : results) {
    if (r) continue;
    if (!chosen || (is_retryable(*chosen) && !is_retryable(r.error()))) chosen = &r.error();
  }
  if (chosen) return std::unexpected(*chosen);
  return {};
}

std::expected<void, DownloadError> ensure_assets(const AssetStore& store, const std::vector<Asset>& assets,
                                                 const CancelToken& cancel, const InstallProgressFactory& progress,
                                                 const Discarded& discarded) {
  if (cancel.is_cancel_requested()) return std::unexpected(DownloadError::cancelled());
  std::set<AssetKey> seen;
  for (const auto& a : assets) {
    if (!seen.insert(a.key).second) {
      return std::unexpected(DownloadError::invalid_target("duplicate asset key " + key_text(a.key)));
    }
  }
  std::vector<std::shared_ptr<Semaphore>> locks;
  for (const auto& a : assets) {
    auto lock = asset_key_lock(store, a);
    if (!lock) return std::unexpected(lock.error());
    locks.push_back(std::move(*lock));
  }
  if (assets.empty()) return {};
  std::unique_ptr<InstallProgress> sink = progress(assets.size());
  std::vector<std::expected<void, DownloadError>> results(assets.size());
  std::vector<std::exception_ptr> faults(assets.size());
  const auto run = [&](std::size_t i) {
    try {
      results[i] = run_asset_install(store, assets[i], locks[i], *sink, cancel, i, discarded);
    } catch (...) {
      faults[i] = std::current_exception();  // a panic goes on in the caller, not in a bare thread
    }
  };
  {
    // The downloads block, so each further asset gets a thread; all are joined before the result.
    std::vector<std::jthread> running;
    for (std::size_t i = 1; i < assets.size(); ++i) running.emplace_back(run, i);
    run(0);
  }
  for (const auto& fault : faults) {
    if (fault) std::rethrow_exception(fault);
  }
  if (cancel.is_cancel_requested()) return std::unexpected(DownloadError::cancelled());
  return pick_install_result(results);
}

}  // namespace avno::assets
