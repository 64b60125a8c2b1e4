#include "desktop/commands/knowledge/knowledge_pack_commands.h"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "assistant/config/knowledge_packs.h"
#include "assistant/retrieval/pack_format.h"
#include "desktop/commands/knowledge/pack_reconcile.h"
#include "libs/log/backend_log.h"
#include "shell/runtime.h"

namespace avno::desktop::knowledge {
namespace {

using ReconcileRun = std::expected<std::expected<PackReconcileOutcome, CommandError>, shell::BlockingTaskFailed>;

ReconcileRun run_reconcile(const model::State& models, State& state, const config::KnowledgePackEntry& entry) {
  return shell::Runtime::global().run_blocking(
      [store = models.store, loaded = state.loaded_packs, entry] { return reconcile_pack(*store, loaded, entry); });
}

// Takes the download's entry out of the map when the command ends by any path, and tells
// whether a cancel was asked for by then.
class DownloadRegistration {
 public:
  DownloadRegistration(State& state, std::string id) : state_(state), id_(std::move(id)) {}
  ~DownloadRegistration() { finish(); }
  bool finish() {
    if (done_) return cancelled_;
    auto downloads = state_.downloads.lock_ignoring_poison();
    if (auto it = downloads->find(id_); it != downloads->end()) {
      cancelled_ = it->second.token.is_cancel_requested();
      downloads->erase(it);
    }
    done_ = true;
    return cancelled_;
  }

 private:
  State& state_;
  std::string id_;
  bool done_ = false;
  bool cancelled_ = false;
};

// The percent the running download of `stable_id` last reported; nothing when none runs.
std::optional<std::int32_t> running_download_percent(State& state, const std::string& stable_id) {
  auto downloads = state.downloads.lock_ignoring_poison();
  const auto it = downloads->find(stable_id);
  if (it == downloads->end()) return std::nullopt;
  return it->second.percent->load(std::memory_order_relaxed);
}

// Whether a revision of the pack is loaded, so that retrieval searches it.
bool pack_loaded(State& state, const std::string& stable_id) {
  return state.loaded_packs->lock_ignoring_poison()->contains(stable_id);
}

std::optional<std::string> last_download_error(State& state, const std::string& stable_id) {
  auto errors = state.download_errors.lock_ignoring_poison();
  const auto it = errors->find(stable_id);
  if (it == errors->end()) return std::nullopt;
  return it->second;
}

void set_download_error(State& state, const std::string& stable_id, std::optional<std::string> code) {
  auto errors = state.download_errors.lock_ignoring_poison();
  if (code) (*errors)[stable_id] = std::move(*code);
  else errors->erase(stable_id);
}

}  // namespace

std::expected<std::vector<records::KnowledgePackView>, CommandError> knowledge_catalog(model::State& models,
                                                                                       State& state) {
  std::vector<records::KnowledgePackView> views;
  for (const auto& entry : config::knowledge_pack_catalog()) {
    // A download keeps the pack's permit for its whole transfer, which may take many minutes,
    // so a pack whose download runs is told from what the download reported rather than
    // waited for. Any other holder (another listing, a download past its reconcile) lets go
    // soon; asking again rather than queueing keeps a download that starts meanwhile from
    // taking the permit first.
    const auto lock = pack_operation_lock(state, entry.stable_id);
    std::optional<ReconcileRun> run;
    std::optional<std::int32_t> percent;
    while (!run && !(percent = running_download_percent(state, entry.stable_id))) {
      if (const auto permit = lock->try_acquire()) {
        if (auto hold = std::exchange(*state.listing_hold.lock_ignoring_poison(), {})) hold();
        run = run_reconcile(models, state, entry);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (percent) {
      records::KnowledgePackView view = knowledge_pack_view(entry, PackReconcileOutcome{});
      view.status = records::KnowledgePackStatus::downloading;
      view.download_percent = *percent;
      // An update leaves the installed revision loaded and searched until it is replaced.
      view.installed = pack_loaded(state, entry.stable_id);
      views.push_back(std::move(view));
      continue;
    }
    ReconcileRun& done = *run;
    if (!done) return std::unexpected(CommandError::unnamed(done.error().message));
    if (!*done) return std::unexpected(std::move(done->error()));
    views.push_back(knowledge_pack_view(entry, **done));
    views.back().download_error = last_download_error(state, entry.stable_id);
  }
  return views;
}

std::expected<records::KnowledgePackView, CommandError> knowledge_download_pack(model::State& models, State& state,
                                                                                const std::string& stable_id,
                                                                                const PackInstaller& install) {
  auto entry = config::knowledge_pack_by_id(stable_id);
  if (!entry) return std::unexpected(CommandError::named("invalid_target", "Unknown knowledge pack: " + stable_id));
  auto asset = retrieval::knowledge_pack_asset(*entry);
  if (!asset) return std::unexpected(CommandError::named("invalid_target", asset.error().text()));
  const std::shared_ptr<assets::AssetStore> store = models.store;
  const RunningDownload running;
  const assets::CancelToken& token = running.token;
  {
    auto downloads = state.downloads.lock_ignoring_poison();
    if (downloads->contains(stable_id)) {
      return std::unexpected(CommandError::named("download_active", "This knowledge pack is already downloading"));
    }
    downloads->emplace(stable_id, running);
  }
  set_download_error(state, stable_id, std::nullopt);
  DownloadRegistration registration(state, stable_id);
  const auto lock = pack_operation_lock(state, stable_id);
  const auto permit = lock->acquire();

  std::expected<void, assets::DownloadError> installed;
  if (token.is_cancel_requested()) {
    installed = std::unexpected(assets::DownloadError::cancelled());
  } else {
    installed = install(*store, *asset, token,
                        [percent = running.percent](std::int32_t p) { percent->store(p, std::memory_order_relaxed); });
    if (installed && token.is_cancel_requested()) installed = std::unexpected(assets::DownloadError::cancelled());
  }
  const ReconcileRun run = run_reconcile(models, state, *entry);
  // Noted before the download stops being listed, so that a listing never sees it ended
  // without its cause.
  std::optional<std::string> failure;
  if (!installed) failure = assets::asset_error_code(installed.error());
  else if (!run) failure = "io_thread";
  else if (!*run) failure = run->error().name;
  else if ((*run)->revision_id != entry->revision) failure = "validation";
  if (failure != "cancelled" && !token.is_cancel_requested()) set_download_error(state, stable_id, failure);
  const bool cancelled = registration.finish();

  if (!installed) {
    if (!run) {
      log::write_backend_log("Knowledge", "post-download reconciliation task failed pack=" + stable_id +
                                              " error=" + run.error().message);
    } else if (!*run) {
      log::write_backend_log("Knowledge", "post-download reconciliation failed pack=" + stable_id +
                                              " error=" + run->error().message);
    }
    return std::unexpected(CommandError::named(assets::asset_error_code(installed.error()), installed.error().text()));
  }
  if (cancelled) return std::unexpected(CommandError::named("cancelled", "Knowledge pack download cancelled"));
  if (!run) return std::unexpected(CommandError::named("io_thread", "Knowledge reconciliation task failed"));
  if (!*run) return std::unexpected(run->error());
  if ((*run)->revision_id != entry->revision) {
    return std::unexpected(
        CommandError::named("validation", "Downloaded knowledge pack failed current revision validation"));
  }
  return knowledge_pack_view(*entry, **run);
}

}  // namespace avno::desktop::knowledge
