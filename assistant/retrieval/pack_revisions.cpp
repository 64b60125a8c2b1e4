/*
 * Decides which revision folder under a dataset's pack root is used and removes what does not
 * belong there. open_pack_index tries every folder, prefers the catalogue's revision, falls back
 * to the greatest name and deletes only folders whose failure shows they are bad.
 * open_pack_revision settles on one named revision and deletes the other folders. In both, a
 * revision has loaded successfully before its folder is cleaned, and removal errors are ignored.
 */
#include "assistant/retrieval/pack_revisions.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "assistant/retrieval/pack_format.h"
#include "assistant/retrieval/pack_index.h"
#include "libs/core/utf8.h"

namespace avno::retrieval {
namespace fs = std::filesystem;
namespace {

bool is_real_directory(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_utf8(const std::string& name) { return core::check_utf8(core::text_bytes(name)).has_value(); }

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);  // removes links themselves, never what they point to
}

// A folder that failed for a passing reason (a descriptor limit, a permission, a disk error)
// may be a sound pack; only a format failure or a missing file condemns it.
bool condemns_folder(const KnowledgeError& error) {
  // A missing meta.offsets gives ENOENT and condemns the folder, while EMFILE or EACCES does not:
  // such a folder is passed over this time but stays on disk.
  return error.kind != KnowledgeError::Kind::io || error.os_error == ENOENT || error.os_error == 0;
}

// Paths are collected before the callers delete anything, so no removal disturbs a running
// iteration. Links and plain files are left out, which is why loose files in the root survive.
std::vector<fs::path> subfolders(const fs::path& root, std::error_code& listing) {
  std::vector<fs::path> out;
  fs::directory_iterator it(root, listing);
  if (listing) return out;
  for (std::error_code ec; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_real_directory(it->path())) out.push_back(it->path());
  }
  return out;
}

}  // namespace

std::expected<fs::path, assets::DownloadError> knowledge_pack_dir(const assets::AssetStore& store,
                                                                  const config::KnowledgePackEntry& entry) {
  auto asset = knowledge_pack_asset(entry);
  if (!asset) return std::unexpected(asset.error());
  const fs::path folder = assets::asset_dir(store, asset->key);
  // The revision folder's parent holds all revisions of the dataset. The second test catches a
  // path such as "/", which is its own parent.
  if (!folder.has_parent_path() || folder.parent_path() == folder) {
    return std::unexpected(assets::DownloadError::invalid_target("knowledge asset has no pack directory"));
  }
  return folder.parent_path();
}

std::expected<void, KnowledgeError> check_pack_root(const fs::path& root, const config::KnowledgePackEntry& entry,
                                                    bool create) {
  const std::string name = root.filename().string();
  if (!is_utf8(name)) return std::unexpected(KnowledgeError::InvalidInput("pack root must have a UTF-8 stable ID"));
  // Comes before the creation below, so a root with the wrong name is never created.
  if (name != entry.stable_id || !is_safe_path_component(name)) {
    return std::unexpected(KnowledgeError::InvalidInput("pack root must end with the selected stable dataset ID"));
  }
  if (create) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return std::unexpected(KnowledgeError::Io(ec.value()));
  }
  // Needed even after a successful create, because create_directories accepts an existing link to
  // a directory.
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return std::unexpected(KnowledgeError::Io(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(KnowledgeError::InvalidInput("pack root must be a directory, not a symlink"));
  return {};
}

std::expected<std::optional<ActiveRevision>, KnowledgeError> open_pack_index(const fs::path& root,
                                                                             const config::KnowledgePackEntry& entry) {
  if (auto r = check_pack_root(root, entry, true); !r) return std::unexpected(r.error());
  std::error_code listing;
  const std::vector<fs::path> folders = subfolders(root, listing);
  if (listing) return std::unexpected(KnowledgeError::Io(listing.value()));

  std::vector<std::pair<std::string, fs::path>> valid;
  std::vector<fs::path> condemned;
  for (const fs::path& folder : folders) {
    // Each index is dropped at the end of its turn, which closes its files before the next folder
    // is opened.
    auto index = load_pack_index(folder, entry);
    if (index) {
      valid.emplace_back((*index)->revision_id, folder);
    } else if (condemns_folder(index.error())) {
      condemned.push_back(folder);
    }
  }
  // Points into valid, which must not grow from here on.
  const std::pair<std::string, fs::path>* chosen = nullptr;
  for (const auto& v : valid) {
    if (v.first == entry.revision) chosen = &v;
  }
  if (!chosen) {
    // Names with ISO dates sort by age, so x-2026-03-01 beats x-2026-01-01. Plain numbers would
    // not: "r9" ranks above "r10".
    for (const auto& v : valid) {
      if (!chosen || v.first > chosen->first) chosen = &v;  // bytewise, a prefix first
    }
  }
  for (const fs::path& folder : condemned) remove_quietly(folder);
  if (!chosen) return std::optional<ActiveRevision>();
  clean_revision_dir(chosen->second);
  return ActiveRevision{chosen->first, chosen->second.string(), chosen->first == entry.revision};
}

std::expected<void, KnowledgeError> open_pack_revision(const fs::path& root, const config::KnowledgePackEntry& entry,
                                                       const std::string& revision_id) {
  // Must come before the join below: "a/b" would reach a nested folder, and an absolute path would
  // replace root altogether.
  if (!is_safe_path_component(revision_id)) {
    return std::unexpected(KnowledgeError::InvalidInput("active knowledge revision identity is not path-safe"));
  }
  if (auto r = check_pack_root(root, entry, false); !r) return std::unexpected(r.error());
  // The wanted revision has to load before anything is deleted; if it fails, every folder stays as
  // it was.
  if (auto index = load_pack_index(root / revision_id, entry); !index) return std::unexpected(index.error());
  std::error_code listing;
  const std::vector<fs::path> folders = subfolders(root, listing);
  if (listing) return std::unexpected(KnowledgeError::Io(listing.value()));
  for (const fs::path& folder : folders) {
    const std::string name = folder.filename().string();
    if (!is_utf8(name) || name != revision_id) remove_quietly(folder);
  }
  clean_revision_dir(root / revision_id);
  return {};
}

// Keeps entries by name alone and removes the rest, directories included. If the folder cannot be
// listed, nothing is removed and no error is reported.
void clean_revision_dir(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> stray;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const bool kept = is_utf8(name) && (name == kManifestFile || name == kVectorsFile || name == kMetadataFile ||
                                        name == kOffsetsFile);
    if (!kept) stray.push_back(it->path());
  }
  for (const fs::path& path : stray) remove_quietly(path);
}

}  // namespace avno::retrieval
