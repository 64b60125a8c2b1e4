// Bringing one pack's loaded index in line with its files on disk, and the catalogue item made
// of the result. Blocking (reads and deletes pack folders); any thread; the caller holds the
// pack's operation permit.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "assistant/config/knowledge_packs.h"
#include "assistant/records/knowledge_pack_records.h"
#include "assistant/retrieval/knowledge_error.h"
#include "desktop/commands/knowledge/knowledge_state.h"
#include "desktop/records/command_error.h"
#include "libs/assets/asset_store.h"

namespace avno::desktop::knowledge {

struct PackReconcileOutcome {
  std::optional<std::string> revision_id;    // absent: no valid revision installed
  std::optional<std::string> revision_path;  // the active revision folder, likewise
  records::KnowledgePackStatus status = records::KnowledgePackStatus::download;
};

// The pack error's text under its code: invalid_input, invalid_pack, io, json, zstd.
CommandError knowledge_command_error(const retrieval::KnowledgeError& error);

// Chooses the active revision, keeps, loads or drops the pack's loaded entry and deletes its
// other revision folders (a failure there is only logged). Errors: "invalid_target" with the
// store's refusal; the pack errors of choosing or loading, leaving the loaded entry as it was.
std::expected<PackReconcileOutcome, CommandError> reconcile_pack(
    const assets::AssetStore& store, const std::shared_ptr<sync::PoisonMutex<LoadedPacks>>& loaded,
    const config::KnowledgePackEntry& entry);

records::KnowledgePackView knowledge_pack_view(const config::KnowledgePackEntry& entry,
                                               const PackReconcileOutcome& outcome);

}  // namespace avno::desktop::knowledge
