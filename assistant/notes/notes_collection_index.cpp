/*
 * Keeps one collection's manifest in memory, with its byte, chunk and length totals in step, while
 * notes are added, replaced and dropped. A folder scan goes through check_inventory_fits before
 * the index is opened and through plan_index_changes after. A note to index then runs from bytes
 * to chunks, to a staged shard, to a stored one. Its effect on the totals is the difference
 * between its old and new entry, so the collection is not recounted. The entry is recorded last,
 * once the shard is in place, and write_index_manifest must follow before the manifest file shows
 * it.
 */
#include "assistant/notes/notes_collection_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>

#include "assistant/notes/note_chunk.h"
#include "assistant/notes/notes_ids.h"
#include "assistant/notes/notes_index_validation.h"
#include "libs/core/utf8.h"
#include "libs/json/schema.h"
#include "libs/json/writer.h"
#include "libs/random/random.h"

namespace avno::assistant::notes {
namespace {

namespace stdfs = std::filesystem;

NotesIndexError too_much_content() {
  return NotesIndexError::too_large("The folder contains too much note content to index");
}
NotesIndexError too_many_chunks() { return NotesIndexError::too_large("The folder contains too many note chunks to index"); }
// Stands for two limits: the note count, and the length of the manifest, which can run out while
// the count is still allowed.
NotesIndexError too_many_notes() { return NotesIndexError::too_large("The folder contains too many notes to index"); }
NotesIndexError invalid(std::string detail) { return NotesIndexError::invalid_input(std::move(detail)); }
// Returned when the tracked length is smaller than the share about to be taken off, or when adding
// a share would overflow.
NotesIndexError inconsistent_length() { return NotesIndexError::invalid_index("manifest byte total is inconsistent"); }

// The new totals and manifest length with the document's entry replaced by `entry` (the steps
// the staging check and the commit share); `count_notes` adds the note-count limit.
NotesResult<CollectionTotals> totals_after(const CollectionIndex& index, const std::string& id,
                                           const NotesManifestDocument& entry, bool count_notes) {
  // The old entry's share comes off before the new one goes on, so a replacement is judged by its
  // net change: a total of 100 with an old size of 30 and a new size of 50 gives 120. A new note
  // takes off nothing.
  const auto old = index.manifest.documents.find(id);
  const bool is_new = old == index.manifest.documents.end();
  const std::uint64_t old_size = is_new ? 0 : old->second.source_size;
  const std::uint64_t old_chunks = is_new ? 0 : old->second.chunk_count;
  CollectionTotals t;
  // The builtins store the wrapped result and return true, so an old share larger than the total
  // and a sum beyond 64 bits are both refused before a wrapped value could pass the limits below.
  if (__builtin_sub_overflow(index.source_bytes, old_size, &t.source_bytes) ||
      __builtin_add_overflow(t.source_bytes, entry.source_size, &t.source_bytes)) {
    return fail(too_much_content());
  }
  if (__builtin_sub_overflow(index.chunk_total, old_chunks, &t.chunk_total) ||
      __builtin_add_overflow(t.chunk_total, std::uint64_t{entry.chunk_count}, &t.chunk_total)) {
    return fail(too_many_chunks());
  }
  if (t.source_bytes > kMaxCollectionBytes) return fail(too_much_content());
  if (t.chunk_total > kMaxCollectionChunks) return fail(too_many_chunks());
  // Only a new ID raises the count: at exactly kMaxCollectionNotes a replacement gives size + 0
  // and passes, while a new note gives size + 1 and is refused.
  if (count_notes && index.manifest.documents.size() + (is_new ? 1 : 0) > kMaxCollectionNotes) {
    return fail(too_many_notes());
  }
  // This looks up the stored entry itself, so it must run while the index still holds the old one.
  // It also validates `entry`.
  auto length = manifest_size_after(index, id, &entry);
  if (!length) return fail(std::move(length.error()));
  if (*length > index.manifest_limit) return fail(too_many_notes());
  t.manifest_length = *length;
  return t;
}

// The manifest entry of a prepared note with its two digests.
NotesResult<NotesManifestDocument> make_manifest_entry(const PreparedNotesDocument& prepared, const IndexedSource& source,
                                                       const std::string& shard_sha256,
                                                       const std::string& vectors_sha256) {
  // Tested before the cast below, which would silently drop the high bits of a larger count.
  if (prepared.chunks.size() > std::numeric_limits<std::uint32_t>::max()) return fail(too_many_chunks());
  // Both digests get the format check of a revision; the loop goes over pointers so that neither
  // string is copied.
  for (const auto* digest : {&shard_sha256, &vectors_sha256}) {
    if (auto valid = validate_revision(*digest); !valid) return fail(std::move(valid.error()));
  }
  return NotesManifestDocument{prepared.revision, source.source_size, source.source_modified_at_ms,
                               static_cast<std::uint32_t>(prepared.chunks.size()), shard_sha256, vectors_sha256};
}

// The last field points into `staged`, so `staged` must outlive the returned value.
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

// Sorts the failures of a shard check. True means the stored shard is missing or unusable and
// writing it anew is the answer; false, as for an I/O error other than "not found", makes the
// callers stop and return the error.
bool means_rewrite(const NotesIndexError& e) {
  return e.kind == NotesIndexErrorKind::invalid_index || e.kind == NotesIndexErrorKind::incompatible_index ||
         e.kind == NotesIndexErrorKind::json || e.is_not_found();
}

// Everything that can fail is worked out first and assigned afterwards, so an error leaves the
// entry and the three totals as they were. The totals must come before the assignment because
// totals_after reads the old entry in order to subtract it.
NotesResult<void> commit_manifest_entry(CollectionIndex& index, const StagedNotesDocument& staged,
                                        const std::string& vectors_sha256) {
  auto entry = make_manifest_entry(staged.prepared, staged.source, staged.shard_sha256, vectors_sha256);
  if (!entry) return fail(std::move(entry.error()));
  // The count test is off because store_notes_document has already made it through
  // check_collection_limits.
  auto totals = totals_after(index, staged.prepared.document_id, *entry, false);
  if (!totals) return fail(std::move(totals.error()));
  index.manifest.documents[staged.prepared.document_id] = std::move(*entry);
  index.source_bytes = totals->source_bytes;
  index.chunk_total = totals->chunk_total;
  index.manifest_length = totals->manifest_length;
  return {};
}

// The quantised rows of the embeddings, one per chunk, in chunk order.
NotesResult<std::string> quantize_embeddings(const std::vector<std::vector<float>>& embeddings, std::size_t chunks) {
  // Each value becomes one byte, so the row of chunk i starts at byte i * kVectorBytes; three
  // chunks of 512 values give 1536 bytes. A missing or extra row would break that mapping.
  if (embeddings.size() != chunks) return fail(invalid("embedding count does not match prepared chunks"));
  std::uint64_t length = 0;
  if (__builtin_mul_overflow(std::uint64_t{embeddings.size()}, std::uint64_t{kVectorBytes}, &length)) {
    return fail(invalid("vector byte length overflow"));
  }
  std::string vectors;
  // Tested before reserve, which would throw for such a length instead of returning an error.
  if (length > vectors.max_size()) return fail(invalid("vector allocation is too large"));
  vectors.reserve(static_cast<std::size_t>(length));
  for (const auto& row : embeddings) {
    if (row.size() != kVectorBytes) return fail(invalid("embedding shape or values are invalid"));
    for (float v : row) {
      if (!std::isfinite(v)) return fail(invalid("embedding shape or values are invalid"));
      vectors.push_back(static_cast<char>(quantize_component(v)));
    }
  }
  return vectors;
}

// The length serialize_notes_manifest would give the trial manifest of check_inventory_fits,
// added up entry by entry: a trial entry differs from a reference entry only in its ID, size and
// time, so no manifest text of up to 8 MiB is built on every run.
NotesResult<std::uint64_t> trial_manifest_length(const std::string& collection_id,
                                                 const std::vector<IndexedSource>& scanned) {
  const std::string digest(64, 'a');
  auto reference = manifest_entry_size("x", {digest, 0, 0, 1, digest, digest});
  if (!reference) return fail(std::move(reference.error()));
  const std::uint64_t fixed = *reference - 3;  // less its one-byte ID, size and time
  std::map<std::string_view, const IndexedSource*> entries;  // a later note of an ID replaces the earlier
  // The keys are views into `scanned`, which must stay unchanged while the map is in use.
  // Duplicates have to merge here because a manifest holds one entry per ID.
  for (const auto& note : scanned) entries.insert_or_assign(note.document_id, &note);
  std::uint64_t length = valid_manifest_length(new_notes_manifest(collection_id));
  if (!entries.empty()) length += 2;  // the line feed and indentation the members sit between
  for (const auto& [id, note] : entries) {
    // The writer escapes the ID, so a quotation mark inside it counts as two bytes. The 2 taken
    // off below is the pair of enclosing quotes, which `fixed` already includes.
    json::Writer key;
    key.string(id);
    const auto& time = note->source_modified_at_ms;
    // A note "note-3.md" of size 7 and time 12345678901 takes fixed + 9 + 1 + 11 bytes. A minus
    // sign counts as a digit would, and an absent time is written as the four bytes of null.
    length += fixed + (key.text().size() - 2) + std::to_string(note->source_size).size() +
              (time ? std::to_string(*time).size() : std::string_view("null").size());
  }
  return length;
}

}  // namespace

NotesResult<void> check_inventory_fits(const std::string& collection_id, const std::vector<IndexedSource>& scanned,
                                       std::uint64_t manifest_limit) {
  if (auto valid = collection_id_is_uuid(collection_id); !valid) return valid;
  // Counts scan results rather than distinct IDs; duplicates are merged only later, in the trial
  // manifest.
  if (scanned.size() > kMaxCollectionNotes) return fail(too_many_notes());
  std::uint64_t bytes = 0;
  for (const auto& note : scanned) {
    if (auto valid = check_source_metadata(note); !valid) return valid;
    // The sum is tested after each note, so the loop ends at the first one over the limit. The
    // overflow test comes first because a wrapped sum could look small.
    if (__builtin_add_overflow(bytes, note.source_size, &bytes) || bytes > kMaxCollectionBytes) {
      return fail(too_much_content());
    }
  }
  // Every note needs an entry whatever its content, so a folder whose entries alone would not fit
  // is refused here, before anything is read or embedded.
  auto trial = trial_manifest_length(collection_id, scanned);
  if (!trial) return fail(std::move(trial.error()));
  // The smaller of the two limits decides, and a trial exactly as long as the limit passes.
  if (*trial > kMaxIndexFileBytes || *trial > manifest_limit) return fail(too_many_notes());
  return {};
}

// The steps depend on their order: the folder must exist before it can be made canonical, recovery
// must settle an interrupted write before the manifest is looked for, and the totals need the
// manifest's entries.
NotesResult<CollectionIndex> open_collection_index(const Path& index_root, const std::string& collection_id) {
  if (auto valid = collection_id_is_uuid(collection_id); !valid) return fail(std::move(valid.error()));
  if (auto r = require_index_directory(index_root); !r) return fail(std::move(r.error()));
  if (auto r = require_index_directory(index_root / collection_id); !r) return fail(std::move(r.error()));
  std::error_code ec;
  // The totals start at zero and are filled in below. `ec` can be read only once the whole value
  // is built, so the folder path must not be used before the next line has tested it.
  CollectionIndex index{collection_id, stdfs::canonical(index_root / collection_id, ec), {}, 0, 0, 0, kMaxIndexFileBytes};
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
  // Later updates only add and subtract shares of these sums, so they have to cover the full
  // manifest from the start.
  for (const auto& [id, entry] : index.manifest.documents) {
    if (__builtin_add_overflow(index.source_bytes, entry.source_size, &index.source_bytes)) {
      return fail(NotesIndexError::invalid_index("manifest source byte count overflow"));
    }
    if (__builtin_add_overflow(index.chunk_total, std::uint64_t{entry.chunk_count}, &index.chunk_total)) {
      return fail(NotesIndexError::invalid_index("manifest chunk count overflow"));
    }
  }
  // The manifest was checked as it was read (or is new): only its length is needed.
  index.manifest_length = valid_manifest_length(index.manifest);
  if (index.manifest_length > kMaxIndexFileBytes) return fail(too_many_notes());
  (void)sweep_notes_documents(index.folder, index.manifest.documents);
  // The result of the sweep is dropped on purpose: an index still opens when leftover folders
  // could not be cleared.
  return index;
}

// Merges three sources: the scan, the manifest and the claimed IDs. Both lists come out sorted
// because they are filled by walking a std::map in key order.
NotesResult<IndexChangePlan> plan_index_changes(const CollectionIndex& index, const std::vector<IndexedSource>& scanned,
                                                const std::set<std::string>& claimed, bool full_rescan) {
  std::map<std::string, const IndexedSource*> by_id;
  for (const auto& note : scanned) {
    if (auto valid = validate_document_id(note.document_id); !valid) return fail(std::move(valid.error()));
    if (note.source_size > kMaxNoteBytes) {
      return fail(NotesIndexError::invalid_input("source document exceeds the supported size"));
    }
    // emplace keeps the first note and reports false for a second one of the same ID. That ends
    // the plan, unlike the trial manifest of check_inventory_fits, where the later note wins.
    if (!by_id.emplace(note.document_id, &note).second) {
      return fail(NotesIndexError::invalid_input("source inventory contains a duplicate document ID"));
    }
  }
  // A claimed ID only has to be well formed. One that the scan lacks adds nothing to to_index, and
  // it lands in to_remove if the manifest still has it.
  for (const auto& id : claimed) {
    if (auto valid = validate_document_id(id); !valid) return fail(std::move(valid.error()));
  }
  IndexChangePlan plan;
  const auto& documents = index.manifest.documents;
  for (const auto& [id, note] : by_id) {
    const auto entry = documents.find(id);
    // Presence is tested first because two empty optionals compare equal: without that, a note
    // with no known time would pass as unchanged on its size alone. Size 40 and time 1000 on both
    // sides is unchanged; time 1001 in the scan is not.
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

NotesResult<void> check_source_metadata(const IndexedSource& source) {
  if (auto valid = validate_document_id(source.document_id); !valid) return valid;
  if (source.source_size > kMaxNoteBytes) return fail(invalid("source document exceeds the supported size"));
  return {};
}

// The size test comes before the passes over the text, and the UTF-8 test before the steps that
// work on characters. Each refusal returns at once, so a note with several faults reports the
// first in this order.
NotesResult<PreparedNotesDocument> prepare_notes_document(const std::string& document_id, std::string_view bytes) {
  if (auto valid = validate_document_id(document_id); !valid) return fail(std::move(valid.error()));
  if (bytes.size() > kMaxNoteBytes) return fail(invalid("source document exceeds the supported size"));
  if (!core::check_utf8(core::text_bytes(bytes))) return fail(invalid("source document is not valid UTF-8"));
  // A note of white space alone has nothing to index; the chunker would make its path the text.
  if (core::trim_unicode_space(bytes).empty()) return fail(invalid("source document must not be empty"));
  if (has_unsupported_control(bytes)) return fail(invalid("source document contains an unsupported control character"));
  auto chunked = chunk_note(document_id, bytes);
  if (!chunked) return fail(NotesIndexError::invalid_input(chunked.error()));
  // The revision is the SHA-256 of the raw bytes, before any chunking. It therefore follows the
  // content and not the file's time, and it later helps to name the shard folder.
  return PreparedNotesDocument{document_id, sha256_hex(bytes), std::move(chunked->title), std::move(chunked->chunks)};
}

// Staging and storing both call this, so a document altered after it was prepared is still caught
// before its shard is written.
NotesResult<void> check_prepared_document(const PreparedNotesDocument& prepared, const IndexedSource& source) {
  if (auto valid = check_source_metadata(source); !valid) return valid;
  if (auto valid = validate_document_id(prepared.document_id); !valid) return valid;
  if (auto valid = validate_revision(prepared.revision); !valid) return valid;
  // Both IDs are well formed by now. They must also be equal because the manifest entry combines
  // the chunks of one with the size and time of the other.
  if (prepared.document_id != source.document_id) {
    return fail(invalid("prepared document does not match its source metadata"));
  }
  if (!is_valid_label_text(prepared.title)) return fail(invalid("prepared title length is outside the supported range"));
  if (prepared.chunks.empty()) return fail(invalid("prepared document must contain chunks"));
  for (const auto& chunk : prepared.chunks) {
    if (chunk.section && !is_valid_label_text(*chunk.section)) return fail(invalid("prepared chunk section is invalid"));
    if (!is_valid_chunk_text(chunk.text)) return fail(invalid("prepared chunk text is invalid"));
  }
  return {};
}

// Staging calls this to refuse a note early; storing calls it again because notes stored in
// between may have used up the room.
NotesResult<CollectionTotals> check_collection_limits(const CollectionIndex& index, const PreparedNotesDocument& prepared,
                                                      const IndexedSource& source) {
  // The revision stands in for both digests: all three have 64 characters, so the entry's size is
  // the one the stored entry will have.
  auto entry = make_manifest_entry(prepared, source, prepared.revision, prepared.revision);
  if (!entry) return fail(std::move(entry.error()));
  return totals_after(index, prepared.document_id, *entry, true);
}

NotesResult<std::uint64_t> manifest_entry_size(std::string_view document_id, const NotesManifestDocument& entry) {
  if (auto valid = validate_manifest_entry(document_id, entry); !valid) return fail(std::move(valid.error()));
  // Alone, the entry is one level less deep: each of its lines gains two spaces of indentation
  // inside "documents", and the lone object's own braces and line feeds (4 bytes) go.
  const std::string alone = write_notes_manifest_documents_json({{std::string(document_id), entry}});
  const auto line_feeds = static_cast<std::uint64_t>(std::count(alone.begin(), alone.end(), '\n'));
  // With L line feeds in the lone text, L - 1 lines belong to the entry and gain 2 * (L - 1)
  // spaces. The 2 left over in 2 * L are the comma and line feed that separate members.
  return alone.size() + 2 * line_feeds - 4;
}

NotesResult<std::uint64_t> manifest_size_after(const CollectionIndex& index, const std::string& document_id,
                                               const NotesManifestDocument* entry) {
  const auto& documents = index.manifest.documents;
  const auto old = documents.find(document_id);
  // Zero stands for "no entry on this side", which lets adding, replacing and removing share the
  // arithmetic below.
  std::uint64_t a = 0, b = 0;
  if (old != documents.end()) {
    auto size = manifest_entry_size(document_id, old->second);
    if (!size) return fail(std::move(size.error()));
    a = *size;
  }
  if (entry != nullptr) {
    auto size = manifest_entry_size(document_id, *entry);
    if (!size) return fail(std::move(size.error()));
    b = *size;
  }
  const std::uint64_t n = documents.size();
  const std::uint64_t m = n - (old != documents.end() ? 1 : 0) + (entry != nullptr ? 1 : 0);
  // Between members sit a comma and a line feed; an object that has members also gains the line
  // feeds and indentation around them, which the first member pays for and the last one frees.
  const std::uint64_t removed = n > 0 ? a + 2 : a;
  // Replacing a note takes off a + 2 and adds b + 2, a net b - a. The first note takes off 0 and
  // adds b + 2; a further one takes off 2 and adds b + 2, a net b. Removing the last takes off a +
  // 2 and adds 0.
  const std::uint64_t added = m > 0 ? b + 2 : b;
  if (index.manifest_length < removed) return fail(inconsistent_length());
  std::uint64_t length = index.manifest_length - removed;
  if (__builtin_add_overflow(length, added, &length)) return fail(inconsistent_length());
  return length;
}

std::string chunk_embedding_title(const PreparedNotesDocument& doc, const NotesShardChunk& chunk) {
  std::string title = doc.title;
  // The dash with its two spaces takes 5 bytes in UTF-8, and they count towards the byte limit
  // below.
  if (chunk.section && *chunk.section != doc.title) title += " \u2014 " + *chunk.section;
  if (title.size() <= kHeadingBytes) return title;
  // A byte of the form 10xxxxxx continues a character, so the cut moves back to a lead byte. With
  // a limit of 512 and a three-byte character at bytes 511 to 513, the cut goes from 512 to 511
  // and the whole character is dropped. title[cut] exists because the title is longer than the
  // limit.
  std::size_t cut = kHeadingBytes;
  while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
  title.resize(cut);
  return title;
}

// `prepared` is moved into `staged` after the two checks, so later steps must read
// staged.prepared. The index itself is not changed here.
NotesResult<StagedNotesDocument> stage_notes_document(const CollectionIndex& index, PreparedNotesDocument prepared,
                                                      const IndexedSource& source) {
  if (auto valid = check_prepared_document(prepared, source); !valid) return fail(std::move(valid.error()));
  if (auto limits = check_collection_limits(index, prepared, source); !limits) return fail(std::move(limits.error()));
  StagedNotesDocument staged{index.collection_id, std::move(prepared), source, {}, {}, {}};
  staged.shard_bytes = json::to_text(notes_document_to_shard(index.collection_id, staged.prepared));
  if (staged.shard_bytes.empty() || staged.shard_bytes.size() > kMaxIndexFileBytes) {
    return fail(NotesIndexError::invalid_input("serialized shard metadata exceeds the supported size"));
  }
  staged.shard_sha256 = sha256_hex(staged.shard_bytes);
  const auto entry = index.manifest.documents.find(staged.prepared.document_id);
  // The shard digest is compared as well as the revision because the revision covers just the
  // note's bytes: the same bytes with another title or chunk split give a different shard.
  if (entry != index.manifest.documents.end() && entry->second.revision == staged.prepared.revision &&
      entry->second.shard_sha256 == staged.shard_sha256 && entry->second.chunk_count == staged.prepared.chunks.size()) {
    const Path folder = shard_folder_path(index.folder, staged.prepared.document_id, staged.prepared.revision);
    // A matching entry is not enough: the files themselves are checked too, against the vectors
    // digest the manifest recorded.
    auto valid = validate_notes_shard(folder, expectations(index, staged, entry->second.vectors_sha256));
    if (valid) {
      staged.reusable_vectors_sha256 = entry->second.vectors_sha256;
    } else if (!means_rewrite(valid.error())) {
      return fail(std::move(valid.error()));
    }
  }
  return staged;
}

// The entry is committed only after its shard has been verified or written, so an error on the way
// leaves the index's entries and totals unchanged.
NotesResult<void> store_notes_document(CollectionIndex& index, const StagedNotesDocument& staged,
                                       const std::vector<std::vector<float>>& embeddings) {
  if (staged.collection_id != index.collection_id) {
    return fail(invalid("validated document belongs to another collection"));
  }
  if (auto valid = check_prepared_document(staged.prepared, staged.source); !valid) return valid;
  if (auto limits = check_collection_limits(index, staged.prepared, staged.source); !limits) {
    return fail(std::move(limits.error()));
  }
  const Path final_folder = shard_folder_path(index.folder, staged.prepared.document_id, staged.prepared.revision);
  // An empty list asks for the stored vectors to be reused. It cannot mean a document without
  // chunks, since check_prepared_document has just refused those.
  if (embeddings.empty()) {
    if (!staged.reusable_vectors_sha256) return fail(invalid("document requires embeddings"));
    // Checked again because the files may have changed since staging.
    if (auto valid = validate_notes_shard(final_folder, expectations(index, staged, *staged.reusable_vectors_sha256));
        !valid) {
      return valid;
    }
    // The entry is set even though no file changes: the note may carry a new time, and without
    // recording it later plans would list the note again.
    return commit_manifest_entry(index, staged, *staged.reusable_vectors_sha256);
  }
  auto vectors = quantize_embeddings(embeddings, staged.prepared.chunks.size());
  if (!vectors) return fail(std::move(vectors.error()));
  const std::string vectors_sha256 = sha256_hex(*vectors);
  const ShardExpectations expect = expectations(index, staged, vectors_sha256);
  auto exists = path_exists(final_folder);
  if (!exists) return fail(std::move(exists.error()));
  bool write = true;
  // The folder is named by the revision, so it can already exist from an earlier store. A shard
  // that matches is kept, one that needs rewriting is removed first, and another error ends the
  // store with the folder untouched.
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
    if (!final_folder.has_parent_path()) return fail(NotesIndexError::invalid_index("shard directory has no parent"));
    const Path parent = final_folder.parent_path();
    if (auto r = require_index_directory(parent); !r) return r;
    // The staging folder sits beside the final one, and the fresh UUID in its name keeps separate
    // attempts at one revision from sharing a folder.
    const Path staging = parent / ("." + staged.prepared.revision + ".tmp-" + random::uuid_v4().to_string());
    std::error_code ec;
    stdfs::create_directories(staging, ec);
    if (ec) return fail(NotesIndexError::io(ec));
    auto written = write_notes_shard(staging, staged.shard_bytes, *vectors, expect, final_folder);
    // Clears the staging folder whether the write succeeded or not. Its own error is ignored; the
    // result of the write decides.
    stdfs::remove_all(staging, ec);
    if (!written) return written;
  }
  return commit_manifest_entry(index, staged, vectors_sha256);
}

// Each ID is finished before the next begins, so an error at the third leaves the first two
// removed. An unknown ID, or the second mention of one, is skipped.
NotesResult<void> remove_indexed_documents(CollectionIndex& index, const std::vector<std::string>& document_ids) {
  for (const auto& id : document_ids) {
    if (auto valid = validate_document_id(id); !valid) return valid;
    const auto entry = index.manifest.documents.find(id);
    if (entry == index.manifest.documents.end()) continue;
    // Compared before subtracting because an unsigned total would wrap round to a huge number.
    if (entry->second.source_size > index.source_bytes) {
      return fail(NotesIndexError::invalid_index("manifest source byte total is inconsistent"));
    }
    if (entry->second.chunk_count > index.chunk_total) {
      return fail(NotesIndexError::invalid_index("manifest chunk total is inconsistent"));
    }
    // The null pointer means no new entry. The old one must still be in the map to be measured, so
    // this comes before the erase.
    auto length = manifest_size_after(index, id, nullptr);
    if (!length) return fail(std::move(length.error()));
    index.source_bytes -= entry->second.source_size;
    index.chunk_total -= entry->second.chunk_count;
    index.manifest_length = *length;
    index.manifest.documents.erase(entry);
  }
  return {};
}

// The flag must be compared before the write, which changes it. Going from false to true takes a
// tracked length of 1000 to 999; an unchanged flag leaves it alone.
NotesResult<void> write_index_manifest(CollectionIndex& index, bool initial_inventory_complete) {
  // "true" is one byte shorter than "false"; the write sets the flag before anything can fail.
  if (index.manifest.initial_inventory_complete != initial_inventory_complete) {
    index.manifest_length = initial_inventory_complete ? index.manifest_length - 1 : index.manifest_length + 1;
  }
  return write_notes_manifest(index.folder, index.manifest, initial_inventory_complete);
}

}  // namespace avno::assistant::notes
