#pragma once
// What retrieval work asks of Your Notes through a `NotesSearchHandle`: search one collection
// with a 512-value query, read a cited passage back, a collection's label, and whether a cited
// note is still the revision that was indexed. Loaded indexes are kept in the state's index
// cache; a cached index is searched under the index-cache lock.
// Blocking (index and note files are read); any thread of the blocking pool.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/commands/notes/notes_search.h"
#include "desktop/commands/notes/notes_state.h"

namespace avno::desktop::notes {

// Stores a loaded index (the caller holds the index-cache lock).
void cache_loaded_index(IndexCache& cache, const std::string& id, std::shared_ptr<const LoadedCollectionIndex> index);

// At most 5 hits of the collection, best first. A failed search leaves the cache as it was.
an::NotesResult<std::vector<retrieval::NoteSearchHit>> search_notes(const NotesSearchHandle& handle,
                                                                    const std::string& collection_id,
                                                                    std::span<const float> query);
// The locator's passage (score 0), or nothing when the index no longer holds it.
an::NotesResult<std::optional<retrieval::NoteSearchHit>> load_note_passages(const NotesSearchHandle& handle,
                                                                            const records::NotePassageLocator& locator);
// The last component of the collection's folder ("Selected folder" for "/"); none when not registered.
std::optional<std::string> collection_label(const NotesSearchHandle& handle, const std::string& collection_id);
// True when the note reads back with exactly the indexed revision.
bool verify_source_note(const NotesSearchHandle& handle, const std::string& collection_id,
                        const std::string& document_id, const std::string& indexed_revision);

}  // namespace avno::desktop::notes
