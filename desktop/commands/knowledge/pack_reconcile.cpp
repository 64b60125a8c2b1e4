/*
 * Makes the in-memory index of a pack follow what is on disk, then turns the result into a
 * catalogue item. A reconcile picks the active revision, updates the pack's entry under the map's
 * mutex, and clears other revisions only after that update has succeeded. Its outcome carries the
 * status that the view builder copies next to the catalogue entry's own fields.
 */
#include "desktop/commands/knowledge/pack_reconcile.h"

#include "assistant/retrieval/pack_index.h"
#include "assistant/retrieval/pack_revisions.h"
#include "libs/log/backend_log.h"

namespace avno::desktop::knowledge {
namespace {

using Kind = retrieval::KnowledgeError::Kind;

// A kept index whose files changed under it would fail every search until the program ends;
// such an index is opened again instead.
bool still_usable(retrieval::PackIndex& index) {
  // Both halves of the index are checked, since a change to either one makes the kept index
  // unusable.
  return index.vectors.check_unchanged().has_value() && index.metadata.check_unchanged().has_value();
}

}  // namespace

CommandError knowledge_command_error(const retrieval::KnowledgeError& error) {
  std::string_view code = "invalid_input";
  switch (error.kind) {
    case Kind::invalid_input: code = "invalid_input"; break;
    case Kind::invalid_pack: code = "invalid_pack"; break;
    case Kind::io: code = "io"; break;
    case Kind::json: code = "json"; break;
    case Kind::metadata_decompression: code = "zstd"; break;
  }
  return CommandError::named(code, error.message());
}

std::expected<PackReconcileOutcome, CommandError> reconcile_pack(
    const assets::AssetStore& store, const std::shared_ptr<sync::PoisonMutex<LoadedPacks>>& loaded,
    const config::KnowledgePackEntry& entry) {
  auto dir = retrieval::knowledge_pack_dir(store, entry);
  if (!dir) return std::unexpected(CommandError::named("invalid_target", dir.error().text()));
  auto active = retrieval::open_pack_index(*dir, entry);
  if (!active) return std::unexpected(knowledge_command_error(active.error()));
  {
    // The guard stays held through the load below, so other users of the map wait and never see a
    // half-updated entry.
    auto packs = loaded->lock_ignoring_poison();
    if (!*active) {
      packs->erase(entry.stable_id);
    } else {
      auto it = packs->find(entry.stable_id);
      // The order of the tests matters: the iterator is dereferenced only once it is known not to
      // be end(), and the file check runs only for an entry of the same revision path.
      const bool keep = it != packs->end() && it->second.revision_path == (*active)->path &&
                        still_usable(*it->second.index);
      if (!keep) {
        auto index = retrieval::load_pack_index((*active)->path, entry);
        // Returning before the assignment below is what leaves the previous entry in place when
        // the load fails.
        if (!index) return std::unexpected(knowledge_command_error(index.error()));
        (*packs)[entry.stable_id] = LoadedPack{std::shared_ptr<retrieval::PackIndex>(std::move(*index)), (*active)->path};
      }
    }
  }
  PackReconcileOutcome outcome;
  // With no active revision the default outcome stands: status download and no id or path.
  if (!*active) return outcome;
  // The loaded entry already points at the active revision here, so removing the others cannot
  // take away the one just chosen. A failure does not change the outcome.
  if (auto cleaned = retrieval::open_pack_revision(*dir, entry, (*active)->revision_id); !cleaned) {
    log::write_backend_log("Knowledge", "obsolete revision cleanup skipped pack=" + entry.stable_id +
                                            " error=" + cleaned.error().message());
  }
  outcome.revision_id = (*active)->revision_id;
  outcome.revision_path = (*active)->path;
  outcome.status = (*active)->is_current ? records::KnowledgePackStatus::ready
                                         : records::KnowledgePackStatus::update_available;
  return outcome;
}

records::KnowledgePackView knowledge_pack_view(const config::KnowledgePackEntry& entry,
                                               const PackReconcileOutcome& outcome) {
  records::KnowledgePackView view;
  view.stable_id = entry.stable_id;
  view.label = entry.label;
  view.download_size_bytes = static_cast<std::int64_t>(entry.download_size_bytes);
  view.status = outcome.status;
  view.attribution = {entry.credit, entry.license_label, entry.license_url, entry.public_pack_url,
                      entry.modification_notice};
  return view;
}

}  // namespace avno::desktop::knowledge
