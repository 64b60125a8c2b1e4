// Installing a list of assets into one store: per-key locks, the store's two install permits,
// the download into the staging folder, then the commit of the staged files or the unpacking of
// the staged archive, with one progress slot per asset.
// Thread contract: ensure_assets blocks its caller (run it on the blocking pool) and runs the
// assets of one call on threads of its own; the progress sink is called from those threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "libs/assets/asset.h"
#include "libs/assets/asset_store.h"
#include "libs/assets/cancel_token.h"
#include "libs/assets/download_error.h"
#include "libs/assets/download_progress.h"

namespace avno::assets {

// The state of one asset's progress slot.
enum class SlotState : std::uint8_t { Waiting = 0, Running = 1, Done = 2, Failed = 3 };

// Where one installation's progress goes: one slot per asset, in list order. Implementations
// guard their record with one lock (the progress lock) taken only for each update.
class InstallProgress {
 public:
  virtual ~InstallProgress() = default;
  virtual void set_state(std::size_t slot, SlotState state) = 0;
  // What the download of slot's files reported (see download_progress.h).
  virtual void report(std::size_t slot, const ProgressEvent& event, AssetTotal total,
                      std::span<const FileProgress> files) = 0;
};

// Makes the progress record of a download of `assets` assets; called once, after the key
// locks were looked up and before anything is downloaded.
using InstallProgressFactory = std::function<std::unique_ptr<InstallProgress>(std::size_t assets)>;

// Asked once a cancelled download has ended: whether the person threw it away, and then what it
// wrote goes. Otherwise (none given, or false) its partial files stay for a later resume, as a
// broken download's do.
using Discarded = std::function<bool()>;

// What the listed assets still need on disk: the pinned sizes of what is not installed, less what
// their partial downloads hold by their own records. Asks no host; nothing when the sum overflows.
std::optional<std::uint64_t> bytes_still_needed(const AssetStore& store, const std::vector<Asset>& assets);

// Bytes free for an unprivileged writer in the file system of `folder` (or of its nearest
// existing ancestor); nothing when it cannot be told.
std::optional<std::uint64_t> free_bytes_at(const std::filesystem::path& folder);

// The size of the blocks that file system hands out; nothing when it cannot be told.
std::optional<std::uint64_t> block_size_at(const std::filesystem::path& folder);

// StorageFull with both figures when the listed assets still need more than is free in the
// store's folder, counted as the disk counts them: each file's missing bytes in whole blocks, and
// a few blocks more for the records and folders the download makes. Success when either figure
// cannot be told.
std::expected<void, DownloadError> check_room_for(const AssetStore& store, const std::vector<Asset>& assets);

// Installs every asset that is not installed yet, all at once. Cancelled when `cancel` is set
// before the start or after the end; InvalidTarget "duplicate asset key <k>" or a key-lock error
// before anything starts; otherwise the first non-retryable error of the assets, else the first.
std::expected<void, DownloadError> ensure_assets(const AssetStore& store, const std::vector<Asset>& assets,
                                                 const CancelToken& cancel, const InstallProgressFactory& progress,
                                                 const Discarded& discarded = {});

// Installs one asset while holding its key lock and an install permit; the slot goes Waiting,
// (Running,) then Done or Failed. An installed asset takes no permit and downloads nothing. A
// download that ran out of space, or was cancelled and `discarded`, leaves nothing staged.
std::expected<void, DownloadError> run_asset_install(const AssetStore& store, const Asset& asset,
                                                     const std::shared_ptr<Semaphore>& key_lock,
                                                     InstallProgress& progress, const CancelToken& cancel,
                                                     std::size_t slot, const Discarded& discarded = {});

// The error that a list of per-asset results reports: the first non-retryable, else the first.
std::expected<void, DownloadError> pick_install_result(std::span<const std::expected<void, DownloadError>> results);

}  // namespace avno::assets
