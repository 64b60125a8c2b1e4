// `knowledge_catalog` and `knowledge_download_pack`: the built-in packs with their install
// status, and the download of one pack into the asset store, made active and loaded. Each
// blocks its calling task (the run time's pools are elastic); any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "assistant/records/knowledge_pack_records.h"
#include "desktop/commands/knowledge/knowledge_state.h"
#include "desktop/records/command_error.h"
#include "libs/assets/asset.h"
#include "libs/assets/asset_store.h"
#include "libs/assets/cancel_token.h"
#include "libs/assets/download_error.h"

namespace avno::desktop::knowledge {

// Told each percent a pack download reports, on the installer's thread.
using PackPercent = std::function<void(std::int32_t)>;
// Installs one pack asset, reporting its progress; the caller binds the progress events and
// passes each percent on to the last argument as well.
using PackInstaller = std::function<std::expected<void, assets::DownloadError>(
    const assets::AssetStore&, const assets::Asset&, const assets::CancelToken&, const PackPercent&)>;

// Every catalogue pack reconciled under its permit, in catalogue order, but a pack whose
// download runs: it is listed at once as "downloading" with the percent its download last
// reported, and its files are left to the download. The first failing pack fails the whole
// listing: its reconcile error, or an error without code when the reconcile did not run to its
// end.
std::expected<std::vector<records::KnowledgePackView>, CommandError> knowledge_catalog(model::State& models,
                                                                                       State& state);

// Downloads, reconciles and answers the pack's view (status "ready"). Errors in the order they
// are decided: "invalid_target" "Unknown knowledge pack: <id>" or the asset's refusal;
// "download_active" "This knowledge pack is already downloading"; the download's own code and
// text ("cancelled" "Download cancelled" when cancelled before the transfer ended); "cancelled"
// "Knowledge pack download cancelled" when cancelled during the reconcile; "io_thread"
// "Knowledge reconciliation task failed"; the reconcile's error; "validation" "Downloaded
// knowledge pack failed current revision validation".
std::expected<records::KnowledgePackView, CommandError> knowledge_download_pack(model::State& models, State& state,
                                                                                const std::string& stable_id,
                                                                                const PackInstaller& install);

}  // namespace avno::desktop::knowledge
