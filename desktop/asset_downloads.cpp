#include "desktop/asset_downloads.h"

#include "desktop/download_progress_aggregate.h"

namespace avno::desktop {

std::expected<void, assets::DownloadError> ensure_model_assets(const assets::AssetStore& store,
                                                               const std::vector<assets::Asset>& assets,
                                                               const assets::CancelToken& cancel,
                                                               const shell::AppHandle& app) {
  if (auto room = assets::check_room_for(store, assets); !room) return room;
  return assets::ensure_assets(store, assets, cancel, [&app](std::size_t n) {
    return std::make_unique<ProgressLock>(new_progress_aggregate(n, app));
  });
}

std::expected<void, assets::DownloadError> ensure_voice_assets(const assets::AssetStore& store,
                                                               const std::vector<assets::Asset>& assets,
                                                               const assets::CancelToken& cancel,
                                                               const shell::AppHandle& app,
                                                               std::shared_ptr<const std::string> session_id,
                                                               const assets::Discarded& discarded) {
  if (auto room = assets::check_room_for(store, assets); !room) return room;
  return assets::ensure_assets(
      store, assets, cancel,
      [&app, &session_id](std::size_t n) {
        return std::make_unique<ProgressLock>(new_voice_progress_aggregate(n, app, session_id));
      },
      discarded);
}

std::expected<void, assets::DownloadError> ensure_pack_assets(const assets::AssetStore& store,
                                                              const std::vector<assets::Asset>& assets,
                                                              const assets::CancelToken& cancel,
                                                              const shell::AppHandle& app, std::string stable_id,
                                                              std::function<void(std::int32_t)> on_percent) {
  if (auto room = assets::check_room_for(store, assets); !room) return room;
  return assets::ensure_assets(store, assets, cancel, [&app, &stable_id, &on_percent](std::size_t n) {
    return std::make_unique<ProgressLock>(new_knowledge_progress_aggregate(n, app, stable_id, on_percent));
  });
}

}  // namespace avno::desktop
