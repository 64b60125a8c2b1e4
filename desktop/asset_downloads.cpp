/*
 * Each entry point first checks that the assets fit, then runs the shared installer with a factory
 * that builds the progress reporter for its kind of download. The installer gives the factory a
 * count n, and the factory returns a ProgressLock around a new aggregate for it. Failures of the
 * installer pass through one helper that shortens them for the person and logs the full text.
 */
#include "desktop/asset_downloads.h"

#include "desktop/download_progress_aggregate.h"
#include "libs/log/backend_log.h"

namespace avno::desktop {
namespace {

// What the person is told; the ranged attempt that a whole-file fallback followed goes to the log.
std::expected<void, assets::DownloadError> told(std::expected<void, assets::DownloadError> result) {
  if (result) return result;
  assets::DownloadError shown = assets::without_fallback(result.error());
  // Logged only when shortening changed the text, so a failure without a fallback writes nothing
  // here.
  if (const std::string full = result.error().text(); full != shown.text()) {
    log::write_backend_log("Download", "download failed error=" + full);
  }
  return std::unexpected(std::move(shown));
}

}  // namespace

std::expected<void, assets::DownloadError> ensure_model_assets(const assets::AssetStore& store,
                                                               const std::vector<assets::Asset>& assets,
                                                               const assets::CancelToken& cancel,
                                                               const shell::AppHandle& app) {
  // A refusal for lack of room is returned as it is, before the installer starts and without
  // passing through told().
  if (auto room = assets::check_room_for(store, assets); !room) return room;
  // The factory borrows app from this call's parameters, so it may run only while this call is in
  // progress.
  return told(assets::ensure_assets(store, assets, cancel, [&app](std::size_t n) {
    return std::make_unique<ProgressLock>(new_progress_aggregate(n, app));
  }));
}

std::expected<void, assets::DownloadError> ensure_voice_assets(const assets::AssetStore& store,
                                                               const std::vector<assets::Asset>& assets,
                                                               const assets::CancelToken& cancel,
                                                               const shell::AppHandle& app,
                                                               std::shared_ptr<const std::string> session_id,
                                                               const assets::Discarded& discarded) {
  if (auto room = assets::check_room_for(store, assets); !room) return room;
  // Only this download hands the installer `discarded`.
  return told(assets::ensure_assets(
      store, assets, cancel,
      [&app, &session_id](std::size_t n) {
        return std::make_unique<ProgressLock>(new_voice_progress_aggregate(n, app, session_id));
      },
      discarded));
}

std::expected<void, assets::DownloadError> ensure_pack_assets(const assets::AssetStore& store,
                                                              const std::vector<assets::Asset>& assets,
                                                              const assets::CancelToken& cancel,
                                                              const shell::AppHandle& app, std::string stable_id,
                                                              std::function<void(std::int32_t)> on_percent) {
  if (auto room = assets::check_room_for(store, assets); !room) return room;
  // stable_id and on_percent are borrowed as well, and are gone once this function returns.
  return told(assets::ensure_assets(store, assets, cancel, [&app, &stable_id, &on_percent](std::size_t n) {
    return std::make_unique<ProgressLock>(new_knowledge_progress_aggregate(n, app, stable_id, on_percent));
  }));
}

}  // namespace avno::desktop
