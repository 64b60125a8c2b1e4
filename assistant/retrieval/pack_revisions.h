#pragma once
// The revision folders of one installed pack: which revision is active, and the clean-up of
// folders that fail to load, are obsolete, or hold stray entries. Run on the blocking pool; no
// lock of their own. Deleting never makes an operation fail.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "assistant/config/knowledge_packs.h"
#include "assistant/retrieval/knowledge_error.h"
#include "libs/assets/asset_store.h"

namespace avno::retrieval {

struct ActiveRevision {
  std::string revision_id;
  std::string path;
  bool is_current = false;  // the catalogue's revision
};

// The parent of the entry's installed revision folder in `store`. Error: the asset's refusal,
// or InvalidTarget "knowledge asset has no pack directory".
std::expected<std::filesystem::path, assets::DownloadError> knowledge_pack_dir(const assets::AssetStore& store,
                                                                               const config::KnowledgePackEntry& entry);

// The root ends with the entry's path-safe stable ID and is a directory, not a link; `create`
// makes it first. Errors: InvalidInput texts, Io.
std::expected<void, KnowledgeError> check_pack_root(const std::filesystem::path& root,
                                                    const config::KnowledgePackEntry& entry, bool create);

// Chooses the revision to use: the catalogue's when valid, else the greatest valid ID. Folders
// that fail to load for a format reason or a missing file are deleted; ones that fail for
// another I/O reason (a passing fault) are kept. Stray entries of the chosen folder are removed.
std::expected<std::optional<ActiveRevision>, KnowledgeError> open_pack_index(const std::filesystem::path& root,
                                                                             const config::KnowledgePackEntry& entry);

// Makes `revision_id` the only revision: it must load, then every other folder is deleted.
std::expected<void, KnowledgeError> open_pack_revision(const std::filesystem::path& root,
                                                       const config::KnowledgePackEntry& entry,
                                                       const std::string& revision_id);

// Deletes every entry of `folder` but the four pack files. Never fails.
void clean_revision_dir(const std::filesystem::path& folder);

}  // namespace avno::retrieval
