// The asset installer bound to each download event: a model download reports
// "llm-download-progress", the speech models of a voice session the progress items of
// "voice-event", a knowledge pack "knowledge-download-progress". A download that cannot fit in the
// free space is refused before anything is written (StorageFull with both figures); a cancelled
// download keeps its files for the next one, unless `discarded` says the person threw the speech
// models' download away. A failure is told without the ranged attempt that a whole-file fallback
// followed (that goes to the log). Blocking; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/assets/asset_install.h"
#include "shell/app.h"

namespace avno::desktop {

std::expected<void, assets::DownloadError> ensure_model_assets(const assets::AssetStore& store,
                                                               const std::vector<assets::Asset>& assets,
                                                               const assets::CancelToken& cancel,
                                                               const shell::AppHandle& app);

std::expected<void, assets::DownloadError> ensure_voice_assets(const assets::AssetStore& store,
                                                               const std::vector<assets::Asset>& assets,
                                                               const assets::CancelToken& cancel,
                                                               const shell::AppHandle& app,
                                                               std::shared_ptr<const std::string> session_id,
                                                               const assets::Discarded& discarded);

// `on_percent` is told each percent the progress event carries.
std::expected<void, assets::DownloadError> ensure_pack_assets(const assets::AssetStore& store,
                                                              const std::vector<assets::Asset>& assets,
                                                              const assets::CancelToken& cancel,
                                                              const shell::AppHandle& app, std::string stable_id,
                                                              std::function<void(std::int32_t)> on_percent);

}  // namespace avno::desktop
