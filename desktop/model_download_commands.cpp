#include "desktop/model_download_commands.h"

#include <vector>

#include "assistant/model/legacy_models.h"
#include "assistant/model/model_assets.h"
#include "desktop/asset_downloads.h"
#include "libs/assets/file_download.h"
#include "shell/runtime.h"

namespace avno::desktop {

namespace {

std::expected<std::vector<assets::Asset>, CommandError> model_download_assets(std::string_view model_id) {
  auto chat = command_model_asset(model_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  return std::vector<assets::Asset>{std::move(*chat), model::knowledge_embedding_asset()};
}

// Empties the download slot when the download ends by any path.
struct SlotRelease {
  model::State& state;
  ~SlotRelease() {
    std::lock_guard guard(state.model_download_mutex);
    state.model_download.reset();
  }
};

// What one asset still needs from the network; nothing when no client can be made.
std::optional<std::uint64_t> missing_bytes(const assets::AssetStore& store, const assets::Asset& asset) {
  if (assets::is_asset_installed(store, asset)) return 0;
  auto client = assets::download_client(store);
  if (!client) return std::nullopt;
  std::uint64_t sum = 0;
  for (const auto& target : assets::staging_paths(store, asset)) {
    if (assets::is_regular_file_entry(target.path)) continue;
    // Only a partial download on disk needs the host's word (whether it still is the same file):
    // without one, the page's question, asked at every start, reaches no one.
    if (!assets::existing_file_length(assets::download_temp_path(target.path))) {
      if (__builtin_add_overflow(sum, target.size, &sum)) return std::nullopt;
      continue;
    }
    const auto remote = assets::probe_remote_file(**client, target.url);
    const std::uint64_t on_disk = assets::downloaded_bytes_on_disk(target, remote, false);
    if (on_disk >= target.size) continue;
    if (__builtin_add_overflow(sum, target.size - on_disk, &sum)) return std::nullopt;
  }
  return sum;
}

}  // namespace

std::expected<assets::Asset, CommandError> command_model_asset(std::string_view model_id) {
  auto asset = model::llm_model_asset(model_id);
  if (!asset) return std::unexpected(CommandError::named("invalid_target", asset.error().text()));
  return std::move(*asset);
}

CommandError download_command_error(const assets::DownloadError& error) {
  return CommandError::named(assets::asset_error_code(error), error.text());
}

std::expected<void, CommandError> llm_download_model(const shell::AppHandle& app, model::State& state,
                                                     std::string_view model_id) {
  auto list = model_download_assets(model_id);
  if (!list) return std::unexpected(std::move(list.error()));
  assets::CancelToken token;
  {
    std::lock_guard guard(state.model_download_mutex);
    if (state.model_download) {
      return std::unexpected(CommandError::named("download_active", "A model download is already in progress"));
    }
    state.model_download = token;
  }
  SlotRelease release{state};
  auto installed = ensure_model_assets(*state.store, *list, token, app);
  if (!installed) return std::unexpected(download_command_error(installed.error()));
  return {};
}

std::expected<std::optional<std::uint64_t>, CommandError> llm_model_download_size(model::State& state,
                                                                                  std::string_view model_id) {
  auto list = model_download_assets(model_id);
  if (!list) return std::unexpected(std::move(list.error()));
  std::uint64_t total = 0;
  for (const auto& asset : *list) {
    const auto bytes = missing_bytes(*state.store, asset);
    if (!bytes || __builtin_add_overflow(total, *bytes, &total)) return std::optional<std::uint64_t>();
  }
  return std::optional<std::uint64_t>(total);
}

std::expected<std::optional<std::string>, CommandError> llm_migrate_models(const model::State& state,
                                                                           std::optional<std::string> model_url,
                                                                           std::optional<std::string> mmproj_url) {
  model::MigrationRequest request{state.legacy_models_dir, std::move(model_url), std::move(mmproj_url)};
  auto done = shell::Runtime::global().run_blocking(
      [root = state.asset_root, request = std::move(request)] { return model::migrate_models(root, request); });
  if (!done) return std::unexpected(CommandError::named("io_thread", "FS task failed"));
  return std::move(*done);
}

}  // namespace avno::desktop
