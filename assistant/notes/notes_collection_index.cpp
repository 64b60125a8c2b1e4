#include "assistant/notes/notes_collection_index.h"

#include <cmath>
#include <system_error>

#include "assistant/notes/note_chunk.h"
#include "assistant/notes/notes_ids.h"
#include "assistant/notes/notes_index_format.h"
#include "assistant/notes/notes_index_validation.h"
#include "libs/json/schema.h"
#include "libs/json/utf8.h"
#include "libs/random/random.h"

namespace avno::assistant::notes {
namespace {

namespace fs = std::filesystem;

NotesIndexError too_much_content() {
  return NotesIndexError::too_large("The folder contains too much note content to index");
}
NotesIndexError too_many_chunks() { return NotesIndexError::too_large("The folder contains too many note chunks to index"); }
NotesIndexError too_many_notes() { return NotesIndexError::too_large("The folder contains too many notes to index"); }

bool valid_utf8_without_controls(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) return false;
      ++i;
      continue;
    }
    const auto seq = json::utf8::next(p + i, text.size() - i);
    if (!seq.valid) return false;
    if (b == 0xC2 && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) return false;  // U+0080..U+009F
    i += seq.length;
  }
  return true;
}

// The totals after replacing the document's entry by one of `size` bytes and `chunks` chunks.
NotesResult<std::pair<std::uint64_t, std::uint64_t>> totals_after(const CollectionIndex& index,
                                                                  const std::string& id, std::uint64_t size,
                                                                  std::uint64_t chunks) {
  std::uint64_t bytes = index.source_bytes;
  std::uint64_t total = index.chunk_total;
  const auto old = index.manifest.documents.find(id);
  if (old != index.manifest.documents.end()) {
    if (bytes < old->second.source_size) return fail(too_much_content());
    if (total < old->second.chunk_count) return fail(too_many_chunks());
    bytes -= old->second.source_size;
    total -= old->second.chunk_count;
  } else if (index.manifest.documents.size() + 1 > kMaxCollectionNotes) {
    return fail(too_many_notes());
  }
  if (__builtin_add_overflow(bytes, size, &bytes) || bytes > kMaxCollectionBytes) return fail(too_much_content());
  if (__builtin_add_overflow(total, chunks, &total) || total > kMaxCollectionChunks) return fail(too_many_chunks());
  return std::pair{bytes, total};
}

ShardExpectations expectations(const CollectionIndex& index, const StagedNotesDocument& staged,
                               std::string vectors_sha256) {
  return ShardExpectations{index.collection_id,
                           staged.prepared.document_id,
                           staged.prepared.revision,
                           static_cast<std::uint32_t>(staged.prepared.chunks.size()),
                           staged.shard_sha256,
                           std::move(vectors_sha256),
                           &staged.prepared};
}

bool means_rewrite(const NotesIndexError& e) {
  return e.kind == NotesIndexErrorKind::invalid_index || e.kind == NotesIndexErrorKind::incompatible_index ||
         e.kind == NotesIndexErrorKind::json || e.is_not_found();
}

NotesResult<void> commit_entry(CollectionIndex& index, const StagedNotesDocument& staged,
                               const std::string& vectors_sha256) {
  const std::uint64_t chunks = staged.prepared.chunks.size();
  auto totals = totals_after(index, staged.prepared.document_id, staged.source.source_size, chunks);
  if (!totals) return fail(std::move(totals.error()));
  NotesManifestDocument entry{staged.prepared.revision, staged.source.source_size,
                              staged.source.source_modified_at_ms, static_cast<std::uint32_t>(chunks),
                              staged.shard_sha256, vectors_sha256};
  if (auto valid = validate_manifest_entry(staged.prepared.document_id, entry); !valid) return valid;
  index.manifest.documents[staged.prepared.document_id] = std::move(entry);
  index.source_bytes = totals->first;
  index.chunk_total = totals->second;
  return {};
}

}  // namespace

NotesResult<CollectionIndex> open_collection_index(const Path& index_root, const std::string& collection_id) {
  if (auto valid = collection_id_is_uuid(collection_id); !valid) return fail(std::move(valid.error()));
  if (auto r = require_index_directory(index_root); !r) return fail(std::move(r.error()));
  if (auto r = require_index_directory(index_root / collection_id); !r) return fail(std::move(r.error()));
  std::error_code ec;
  CollectionIndex index{collection_id, fs::canonical(index_root / collection_id, ec), {}, 0, 0};
  if (ec) return fail(NotesIndexError::io(ec));
  if (auto r = require_index_directory(index.folder / kDocumentsName); !r) return fail(std::move(r.error()));
  if (auto r = recover_notes_manifest(index.folder, collection_id); !r) return fail(std::move(r.error()));
  auto exists = path_exists(index.folder / kManifestName);
  if (!exists) return fail(std::move(exists.error()));
  if (*exists) {
    auto manifest = read_notes_manifest(index.folder / kManifestName, collection_id, false);
    if (!manifest) return fail(std::move(manifest.error()));
    index.manifest = std::move(*manifest);
  } else {
    index.manifest = new_notes_manifest(collection_id);
  }
  for (const auto& [id, entry] : index.manifest.documents) {
    if (__builtin_add_overflow(index.source_bytes, entry.source_size, &index.source_bytes)) {
      return fail(NotesIndexError::invalid_index("manifest source byte count overflow"));
    }
    if (__builtin_add_overflow(index.chunk_total, std::uint64_t{entry.chunk_count}, &index.chunk_total)) {
      return fail(NotesIndexError::invalid_index("manifest chunk count overflow"));
    }
  }
  (void)sweep_notes_documents(index.folder, index.manifest.documents);
  return index;
}

NotesResult<IndexChangePlan> plan_index_changes(const CollectionIndex& index, const std::vector<IndexedSource>& scanned,
                                                const std::set<std::string>& claimed, bool full_rescan) {
  std::map<std::string, const IndexedSource*> by_id;
  for (const auto& note : scanned) {
    if (auto valid = validate_document_id(note.document_id); !valid) return fail(std::move(valid.error()));
    if (note.source_size > kMaxNoteBytes) {
      return fail(NotesIndexError::invalid_input("source document exceeds the supported size"));
    }
    if (!by_id.emplace(note.document_id, &note).second) {
      return fail(NotesIndexError::invalid_input("source inventory contains a duplicate document ID"));
    }
  }
  for (const auto& id : claimed) {
    if (auto valid = validate_document_id(id); !valid) return fail(std::move(valid.error()));
  }
  IndexChangePlan plan;
  const auto& documents = index.manifest.documents;
  for (const auto& [id, note] : by_id) {
    const auto entry = documents.find(id);
    const bool unchanged = entry != documents.end() && note->source_size == entry->second.source_size &&
                           note->source_modified_at_ms && entry->second.source_modified_at_ms &&
                           *note->source_modified_at_ms == *entry->second.source_modified_at_ms;
    if (full_rescan || claimed.contains(id) || !unchanged) plan.to_index.push_back(id);
  }
  for (const auto& [id, entry] : documents) {
    if (!by_id.contains(id)) plan.to_remove.push_back(id);
  }
  return plan;
}

NotesResult<PreparedNotesDocument> prepare_notes_document(const std::string& document_id, std::string_view bytes) {
  if (auto valid = validate_document_id(document_id); !valid) return fail(std::move(valid.error()));
  if (bytes.size() > kMaxNoteBytes) return fail(NotesIndexError::invalid_input("source document exceeds the supported size"));
  if (bytes.empty()) return fail(NotesIndexError::invalid_input("source document is empty"));
  if (!valid_utf8_without_controls(bytes)) {
    return fail(NotesIndexError::invalid_input("source document is not valid UTF-8 text"));
  }
  auto chunked = chunk_note(document_id, bytes);
  if (!chunked) return fail(NotesIndexError::invalid_input(chunked.error()));
  return PreparedNotesDocument{document_id, sha256_hex(bytes), std::move(chunked->title), std::move(chunked->chunks)};
}

std::string chunk_embedding_title(const PreparedNotesDocument& doc, const NotesShardChunk& chunk) {
  std::string title = doc.title;
  if (chunk.section && *chunk.section != doc.title) title += " \u2014 " + *chunk.section;
  if (title.size() <= kHeadingBytes) return title;
  std::size_t cut = kHeadingBytes;
  while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
  title.resize(cut);
  return title;
}

NotesResult<StagedNotesDocument> stage_notes_document(const CollectionIndex& index, PreparedNotesDocument prepared,
                                                      const IndexedSource& source) {
  auto totals = totals_after(index, prepared.document_id, source.source_size, prepared.chunks.size());
  if (!totals) return fail(std::move(totals.error()));
  StagedNotesDocument staged{std::move(prepared), source, {}, {}, {}};
  staged.shard_bytes = json::to_text(notes_document_to_shard(index.collection_id, staged.prepared));
  if (staged.shard_bytes.empty() || staged.shard_bytes.size() > kMaxIndexFileBytes) {
    return fail(NotesIndexError::invalid_input("serialized shard metadata exceeds the supported size"));
  }
  staged.shard_sha256 = sha256_hex(staged.shard_bytes);
  const auto entry = index.manifest.documents.find(staged.prepared.document_id);
  if (entry != index.manifest.documents.end() && entry->second.revision == staged.prepared.revision &&
      entry->second.shard_sha256 == staged.shard_sha256 && entry->second.chunk_count == staged.prepared.chunks.size()) {
    const Path folder = shard_folder_path(index.folder, staged.prepared.document_id, staged.prepared.revision);
    auto valid = validate_notes_shard(folder, expectations(index, staged, entry->second.vectors_sha256));
    if (valid) {
      staged.reusable_vectors_sha256 = entry->second.vectors_sha256;
    } else if (!means_rewrite(valid.error())) {
      return fail(std::move(valid.error()));
    }
  }
  return staged;
}

NotesResult<void> store_notes_document(CollectionIndex& index, const StagedNotesDocument& staged,
                                       const std::vector<std::vector<float>>& embeddings) {
  const Path final_folder = shard_folder_path(index.folder, staged.prepared.document_id, staged.prepared.revision);
  if (embeddings.empty()) {
    if (!staged.reusable_vectors_sha256) return fail(NotesIndexError::invalid_input("document requires embeddings"));
    if (auto valid = validate_notes_shard(final_folder, expectations(index, staged, *staged.reusable_vectors_sha256));
        !valid) {
      return valid;
    }
    return commit_entry(index, staged, *staged.reusable_vectors_sha256);
  }
  if (embeddings.size() != staged.prepared.chunks.size()) {
    return fail(NotesIndexError::invalid_input("embedding count does not match chunk count"));
  }
  std::string vectors;
  vectors.reserve(embeddings.size() * kVectorBytes);
  for (const auto& row : embeddings) {
    if (row.size() != kVectorBytes) return fail(NotesIndexError::invalid_input("embedding shape or values are invalid"));
    for (float v : row) {
      if (!std::isfinite(v)) return fail(NotesIndexError::invalid_input("embedding shape or values are invalid"));
      vectors.push_back(static_cast<char>(quantize_component(v)));
    }
  }
  const std::string vectors_sha256 = sha256_hex(vectors);
  const ShardExpectations expect = expectations(index, staged, vectors_sha256);
  auto exists = path_exists(final_folder);
  if (!exists) return fail(std::move(exists.error()));
  bool write = true;
  if (*exists) {
    auto valid = validate_notes_shard(final_folder, expect);
    if (valid) {
      write = false;
    } else if (!means_rewrite(valid.error())) {
      return valid;
    } else if (auto removed = remove_path(final_folder); !removed) {
      return removed;
    }
  }
  if (write) {
    const Path parent = final_folder.parent_path();
    if (auto r = require_index_directory(parent); !r) return r;
    const Path staging = parent / ("." + staged.prepared.revision + ".tmp-" + random::uuid_v4().to_string());
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return fail(NotesIndexError::io(ec));
    auto written = write_notes_shard(staging, staged.shard_bytes, vectors, expect, final_folder);
    fs::remove_all(staging, ec);
    if (!written) return written;
  }
  return commit_entry(index, staged, vectors_sha256);
}

NotesResult<void> remove_indexed_documents(CollectionIndex& index, const std::vector<std::string>& document_ids) {
  for (const auto& id : document_ids) {
    if (auto valid = validate_document_id(id); !valid) return valid;
    const auto entry = index.manifest.documents.find(id);
    if (entry == index.manifest.documents.end()) continue;
    if (entry->second.source_size > index.source_bytes) {
      return fail(NotesIndexError::invalid_index("manifest source byte total is inconsistent"));
    }
    if (entry->second.chunk_count > index.chunk_total) {
      return fail(NotesIndexError::invalid_index("manifest chunk total is inconsistent"));
    }
    index.source_bytes -= entry->second.source_size;
    index.chunk_total -= entry->second.chunk_count;
    index.manifest.documents.erase(entry);
  }
  return {};
}

NotesResult<void> write_index_manifest(CollectionIndex& index, bool initial_inventory_complete) {
  return write_notes_manifest(index.folder, index.manifest, initial_inventory_complete);
}

}  // namespace avno::assistant::notes
