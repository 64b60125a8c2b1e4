/*
 * Turns a model id into the two assets a chat needs, its own and the embedding model, then
 * installs them or counts the bytes still to fetch. A download occupies the one slot in
 * model::State from its start to its return, and the slot's mutex is held only while the slot is
 * read or changed, not during the transfer. Migration uses no slot and runs on the runtime's
 * blocking pool.
 */
#include "desktop/model_download_commands.h"

#include <vector>

#include "assistant/model/legacy_models.h"
#include "assistant/model/model_assets.h"
#include "desktop/asset_downloads.h"
#include "libs/assets/asset_install.h"
#include "shell/runtime.h"

namespace avno::desktop {

namespace {

// Size and download both take their list from here, so the figure shown covers exactly what is
// then installed.
std::expected<std::vector<assets::Asset>, CommandError> model_download_assets(std::string_view model_id) {
  auto chat = command_model_asset(model_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  return std::vector<assets::Asset>{std::move(*chat), model::knowledge_embedding_asset()};
}

// Empties the download slot when the download ends by any path.
struct SlotRelease {
  model::State& state;
  // Takes the slot's mutex itself, so it must not run while the same thread still holds that lock.
  ~SlotRelease() {
    std::lock_guard guard(state.model_download_mutex);
    state.model_download.reset();
  }
};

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
  // The id is resolved before the slot is touched, so a bad preset fails without blocking another
  // download.
  auto list = model_download_assets(model_id);
  if (!list) return std::unexpected(std::move(list.error()));
  assets::CancelToken token;
  {
    // Test and set share one lock; with two separate locks, two callers could both find the slot
    // empty.
    std::lock_guard guard(state.model_download_mutex);
    if (state.model_download) {
      return std::unexpected(CommandError::named("download_active", "A model download is already in progress"));
    }
    state.model_download = token;
  }
  // Created only after this call has taken the slot. Were it made earlier, a call refused with
  // "download_active" would empty the slot of the download still running.
  SlotRelease release{state};
  auto installed = ensure_model_assets(*state.store, *list, token, app);
  if (!installed) return std::unexpected(download_command_error(installed.error()));
  return {};
}

std::expected<std::optional<std::uint64_t>, CommandError> llm_model_download_size(model::State& state,
                                                                                  std::string_view model_id) {
  auto list = model_download_assets(model_id);
  if (!list) return std::unexpected(std::move(list.error()));
  // The pinned sizes less what is on disk, asking no host: the page asks at every start, and
  // the person has pressed nothing yet. A partial file is checked when its download runs.
  return assets::bytes_still_needed(*state.store, *list);
}

std::expected<std::optional<std::string>, CommandError> llm_migrate_models(const model::State& state,
                                                                           std::optional<std::string> model_url,
                                                                           std::optional<std::string> mmproj_url) {
  model::MigrationRequest request{state.legacy_models_dir, std::move(model_url), std::move(mmproj_url)};
  // The job owns its copy of the root and the request, so it does not reach back into state from
  // the pool's thread.
  auto done = shell::Runtime::global().run_blocking(
      [root = state.asset_root, request = std::move(request)] { return model::migrate_models(root, request); });
  // An empty result here means the job did not finish. A migration that finds nothing to name is a
  // success holding nullopt.
  if (!done) return std::unexpected(CommandError::named("io_thread", "FS task failed"));
  return std::move(*done);
}

}  // namespace avno::desktop
