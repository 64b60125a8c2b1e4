/*
 * Answers questions about one collection from two shared states, each under its own lock: the
 * registry and the cache of loaded indexes. Searches and passage lookups go through the cache,
 * loading an index on a miss; labels and note checks copy the registry entry out first and work on
 * the copy.
 */
#include "desktop/commands/notes/notes_retrieval.h"

#include "assistant/notes/notes_ids.h"
#include "desktop/commands/notes/notes_folder_checks.h"

namespace avno::desktop::notes {
namespace {

// Returns a copy, so the registry lock is released before the caller reads any file.
std::optional<RegisteredCollection> registered(const NotesSearchHandle& handle, const std::string& id) {
  std::lock_guard lock(handle.registry->mutex);
  for (const auto& c : handle.registry->value.collections) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

// Runs `use` on the collection's cached index, or loads, uses and then caches it.
template <class F>
auto with_loaded_index(const NotesSearchHandle& handle, const std::string& id, F use) -> decltype(use(
    std::declval<const LoadedCollectionIndex&>())) {
  {
    // This scope ends before the load below, so reading index files does not hold the lock. Two
    // threads that miss together may therefore both load the same index.
    std::lock_guard lock(handle.index_cache->mutex);
    if (auto cached = handle.index_cache->value.lookup(id)) return use(*cached);
  }
  auto loaded = load_collection_index(handle.index_root, id);
  if (!loaded) return an::fail(std::move(loaded.error()));
  auto index = std::make_shared<const LoadedCollectionIndex>(std::move(*loaded));
  auto result = use(*index);
  // A failed use returns before the insert, so its index is not cached.
  if (!result) return result;
  std::lock_guard lock(handle.index_cache->mutex);
  cache_loaded_index(handle.index_cache->value, id, std::move(index));
  return result;
}

}  // namespace

void cache_loaded_index(IndexCache& cache, const std::string& id, std::shared_ptr<const LoadedCollectionIndex> index) {
  // Measured before the call, because the pointer is moved from among the same arguments.
  const std::uint64_t size = loaded_index_size(*index);
  cache.insert(id, std::move(index), size);
}

an::NotesResult<std::vector<retrieval::NoteSearchHit>> search_notes(const NotesSearchHandle& handle,
                                                                    const std::string& collection_id,
                                                                    std::span<const float> query) {
  return with_loaded_index(handle, collection_id,
                           [query](const LoadedCollectionIndex& index) { return search_collection_index(index, query); });
}

an::NotesResult<std::optional<retrieval::NoteSearchHit>> load_note_passages(const NotesSearchHandle& handle,
                                                                            const records::NotePassageLocator& locator) {
  // A passage that is not found is a successful empty result, so a newly loaded index is still
  // cached.
  return with_loaded_index(handle, locator.collection_id,
                           [&locator](const LoadedCollectionIndex& index) { return find_note_passage(index, locator); });
}

std::optional<std::string> collection_label(const NotesSearchHandle& handle, const std::string& collection_id) {
  auto c = registered(handle, collection_id);
  if (!c) return std::nullopt;
  return make_collection_view(*c, {}, std::nullopt).label;
}

bool verify_source_note(const NotesSearchHandle& handle, const std::string& collection_id,
                        const std::string& document_id, const std::string& indexed_revision) {
  auto c = registered(handle, collection_id);
  if (!c) return false;
  auto note = read_note_document(c->source_root, document_id);
  // Hashes the content as it is now. An unregistered collection, an unreadable note and a changed
  // one all give false, and the caller cannot tell them apart.
  return note && an::sha256_hex(note->content) == indexed_revision;
}

}  // namespace avno::desktop::notes
