/*
 * Loads a published index by pinning it with a reader lease, reading its manifest, narrowing the
 * lease to the shards that manifest names, and joining their vectors into one buffer. Searching
 * scores that buffer one document at a time, keeps the best few of each, merges them into a short
 * overall list and only then opens shard metadata to fill in titles and texts. The lookup by
 * locator shares the last step, so both paths build hits the same way. After loading, the index is
 * only read through const references; the lease travels inside it, and shard reads take their
 * folder path from that lease.
 */
#include "desktop/commands/notes/notes_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>

#include "assistant/notes/notes_ids.h"
#include "assistant/notes/notes_index_files.h"
#include "assistant/notes/notes_index_format.h"
#include "assistant/notes/notes_index_validation.h"
#include "assistant/retrieval/score_kernel.h"
#include "libs/log/panic.h"

namespace avno::desktop::notes {
namespace {

using an::NotesIndexError;

// A scored chunk before its text is known. document is a position in index.documents, chunk counts
// from 0 within that document, and start is the byte offset of its vector in the shared buffer.
struct Candidate {
  std::size_t document = 0;
  std::uint64_t chunk = 0;
  std::uint64_t start = 0;
  float score = 0.0f;
};

// The total order of IEEE floats as signed integers (larger first).
std::int32_t total_order_key(float f) {
  // Non-negative floats already sort correctly as integers. Negative ones sort backwards, so all
  // bits but the sign are flipped: -0.0 (0x80000000) becomes -1 and lands just below +0.0, which
  // is 0.
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

// Sorts by descending score, then ascending document ID, then position. Two different chunks never
// compare equal while document IDs are unique, so the result does not depend on the order in which
// candidates were added. The pointer must outlive the comparator.
struct HitOrder {
  const LoadedCollectionIndex* index;
  bool operator()(const Candidate& a, const Candidate& b) const {
    const auto ka = total_order_key(a.score), kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    const auto& da = index->documents[a.document].document_id;
    const auto& db = index->documents[b.document].document_id;
    if (da != db) return da < db;  // std::string compares bytes as unsigned
    return a.start < b.start;
  }
};

// Adds, sorts and cuts, so the list is in order after each call and holds at most limit + 1
// entries in between. With limit 3 and scores 0.9, 0.8, 0.7, adding 0.85 drops 0.7.
void keep_best(std::vector<Candidate>& list, const Candidate& c, std::size_t limit, const HitOrder& order) {
  list.push_back(c);
  std::stable_sort(list.begin(), list.end(), order);
  if (list.size() > limit) list.resize(limit);
}

// Carries over what the manifest said about this document, so that the shard is read against the
// same revision and hash that were loaded.
an::ShardExpectations expectations(const LoadedCollectionIndex& index, const LoadedDocument& d) {
  an::ShardExpectations e;
  e.collection_id = index.collection_id;
  e.document_id = d.document_id;
  e.revision = d.revision;
  e.chunk_count = static_cast<std::uint32_t>(d.chunk_count);
  e.shard_sha256 = d.shard_sha256;
  return e;
}

an::NotesResult<retrieval::NoteSearchHit> make_hit(const LoadedCollectionIndex& index, const LoadedDocument& d,
                                                   const assistant::NotesShard& shard, std::uint64_t chunk, float score) {
  // The chunk number comes from the vectors or from a locator, while the texts come from the shard
  // file, so it is checked against the list that is about to be indexed.
  if (chunk >= shard.chunks.size()) return an::fail(NotesIndexError::invalid_index("selected shard chunk is missing"));
  retrieval::NoteSearchHit hit;
  // Revision and shard hash go into the locator so that find_note_passage can later tell whether
  // the index still holds the same content.
  hit.locator = {index.collection_id, d.document_id, d.revision, d.shard_sha256, chunk};
  hit.title = shard.title;
  hit.section = shard.chunks[chunk].section;
  hit.text = shard.chunks[chunk].text;
  hit.score = score;
  return hit;
}

an::NotesResult<assistant::NotesShard> read_shard(const LoadedCollectionIndex& index, const LoadedDocument& d) {
  const auto folder = an::shard_folder_path(index.lease.index_path(), d.document_id, d.revision);
  return an::read_shard_metadata(folder, expectations(index, d));
}

}  // namespace

an::NotesResult<LoadedCollectionIndex> load_collection_index(const std::filesystem::path& index_root,
                                                             const std::string& collection_id) {
  // The ID becomes a folder name in the next step, so it must have the form of a UUID before it is
  // joined to the path.
  if (auto ok = an::collection_id_is_uuid(collection_id); !ok) return an::fail(std::move(ok.error()));
  // The lease is taken before the manifest is read, so the shards the manifest names are already
  // covered when their vectors are opened.
  auto lease = an::register_notes_reader(index_root / collection_id);
  if (!lease) return an::fail(std::move(lease.error()));
  // A copy of the path, needed because the lease is moved into the index below while the shard
  // loop still uses the folder.
  const std::filesystem::path folder = lease->index_path();
  auto read = an::read_notes_manifest_with_backup(folder, collection_id, true);
  if (!read) return an::fail(std::move(read.error()));
  const auto& docs = read->manifest.documents;
  std::set<std::string> keys;
  for (const auto& [id, entry] : docs) keys.insert(an::shard_folder_key(an::sha256_hex(id), entry.revision));
  // From here on the lease covers just the shard folders of this manifest, one key for each
  // document ID and revision.
  if (auto narrowed = an::narrow_notes_reader(*lease, keys); !narrowed) return an::fail(std::move(narrowed.error()));

  const auto& contract = read->manifest.index_contract;
  const std::uint64_t dimension = contract.retrieval_dimension;
  std::uint64_t chunks = 0, bytes = 0;
  for (const auto& [id, entry] : docs) {
    if (__builtin_add_overflow(chunks, std::uint64_t{entry.chunk_count}, &chunks)) {
      return an::fail(NotesIndexError::invalid_index("collection chunk count overflow"));
    }
  }
  // Each dimension takes one byte, so 1000 chunks of 512 dimensions need 512000 bytes. Both the
  // sum and the product are checked, since a wrapped value would make the reservation and the
  // final size check meaningless.
  if (__builtin_mul_overflow(chunks, dimension, &bytes)) {
    return an::fail(NotesIndexError::invalid_index("collection vector byte length overflow"));
  }
  LoadedCollectionIndex index{read->modified_at_ms, std::move(*lease), collection_id, {}, {}, dimension,
                              static_cast<float>(contract.quantization_scale)};
  // The manifest's limits keep these small; a refused reservation is still an answer, not a crash.
  if (!catch_panic([&] { index.documents.reserve(docs.size()); })) {
    return an::fail(NotesIndexError::invalid_index("collection document allocation is too large"));
  }
  if (!catch_panic([&] { index.vectors.reserve(bytes); })) {
    return an::fail(NotesIndexError::invalid_index("collection vector allocation is too large"));
  }
  for (const auto& [id, entry] : docs) {
    auto vectors = an::read_shard_vectors(an::shard_folder_path(folder, id, entry.revision), entry.chunk_count,
                                          entry.vectors_sha256);
    if (!vectors) return an::fail(std::move(vectors.error()));
    // The offset is the buffer size before this shard is appended, so this line must stay ahead of
    // the append. With 512 dimensions, documents of 2 and 3 chunks start at 0 and 1024, and the
    // buffer ends at 2560.
    index.documents.push_back({id, entry.revision, entry.shard_sha256, entry.chunk_count, index.vectors.size()});
    index.vectors += *vectors;
  }
  // A shard that delivered more or fewer bytes than its chunk count implies would shift the rows
  // after it, so the total must match exactly.
  if (index.documents.size() != docs.size() || index.vectors.size() != bytes) {
    return an::fail(NotesIndexError::invalid_index("loaded collection shape does not match its manifest"));
  }
  return index;
}

an::NotesResult<std::vector<retrieval::NoteSearchHit>> search_collection_index(const LoadedCollectionIndex& index,
                                                                               std::span<const float> query) {
  // The kernel gets only a pointer to the query and reads index.dimension values from it, so a
  // shorter query would be read past its end.
  if (query.size() != index.dimension) {
    return an::fail(NotesIndexError::invalid_input("query has " + std::to_string(query.size()) +
                                                   " dimensions; expected " + std::to_string(index.dimension)));
  }
  for (float v : query) {
    if (!std::isfinite(v)) return an::fail(NotesIndexError::invalid_input("query contains a non-finite component"));
  }
  const auto& kernel = retrieval::active_score_kernel();
  const HitOrder order{&index};
  std::vector<Candidate> best;
  std::vector<float> scores;
  // The buffer is a std::string, but its bytes are signed components; viewed as int8_t, byte 0xFF
  // reads as -1.
  const auto* rows = reinterpret_cast<const std::int8_t*>(index.vectors.data());
  for (std::size_t d = 0; d < index.documents.size(); ++d) {
    const LoadedDocument& doc = index.documents[d];
    std::uint64_t span_bytes = 0, end = 0;
    // The range is proved to lie inside the buffer before any pointer is formed from the offset.
    // This also keeps the start computed for each candidate below from overflowing.
    if (__builtin_mul_overflow(doc.chunk_count, index.dimension, &span_bytes) ||
        __builtin_add_overflow(doc.vector_offset, span_bytes, &end)) {
      return an::fail(NotesIndexError::invalid_index("shard vector offset overflow"));
    }
    if (end > index.vectors.size()) {
      return an::fail(NotesIndexError::invalid_index("shard vector range exceeds the collection"));
    }
    // One kernel call per note scores its chunks side by side, each in its own fixed order.
    scores.assign(doc.chunk_count, 0.0f);
    if (doc.chunk_count > 0) {
      kernel.score_rows(rows + doc.vector_offset, doc.chunk_count, index.dimension, query.data(), index.scale,
                        scores.data());
    }
    std::vector<Candidate> mine;
    for (std::uint64_t c = 0; c < doc.chunk_count; ++c) {
      const float score = scores[c];
      // The negated comparison also rejects NaN, for which >= is false; the second test removes
      // positive infinity. A score of exactly 0.5 passes.
      if (!(score >= kNoteHitThreshold) || !std::isfinite(score)) continue;
      keep_best(mine, {d, c, doc.vector_offset + c * index.dimension, score}, kHitsPerNote, order);
    }
    // The limit per note is applied before the overall one, so a long note with many close chunks
    // can fill at most three of the five places.
    for (const auto& c : mine) keep_best(best, c, kHitsPerSearch, order);
  }
  std::vector<retrieval::NoteSearchHit> hits;
  // Keyed by document position, so a note with three hits has its shard metadata read once.
  // Without candidates no file is opened and the result is an empty list.
  std::map<std::size_t, assistant::NotesShard> shards;
  for (const auto& c : best) {
    const LoadedDocument& doc = index.documents[c.document];
    auto it = shards.find(c.document);
    if (it == shards.end()) {
      auto shard = read_shard(index, doc);
      // One unreadable shard fails the whole search; the hits gathered so far are not returned.
      if (!shard) return an::fail(std::move(shard.error()));
      it = shards.emplace(c.document, std::move(*shard)).first;
    }
    auto hit = make_hit(index, doc, it->second, c.chunk, c.score);
    if (!hit) return an::fail(std::move(hit.error()));
    hits.push_back(std::move(*hit));
  }
  return hits;
}

an::NotesResult<std::optional<retrieval::NoteSearchHit>> find_note_passage(const LoadedCollectionIndex& index,
                                                                           const records::NotePassageLocator& locator) {
  if (locator.collection_id != index.collection_id) return std::nullopt;
  for (const auto& doc : index.documents) {
    // ID, revision and shard hash must all agree. A note indexed again since the locator was made
    // therefore counts as not found, not as an error.
    if (doc.document_id != locator.document_id || doc.revision != locator.indexed_revision ||
        doc.shard_sha256 != locator.shard_sha256) {
      continue;
    }
    if (locator.chunk_index >= doc.chunk_count) return std::nullopt;
    auto shard = read_shard(index, doc);
    // A matching document whose shard cannot be read is an error, unlike the empty results for a
    // locator that no longer applies.
    if (!shard) return an::fail(std::move(shard.error()));
    auto hit = make_hit(index, doc, *shard, locator.chunk_index, 0.0f);
    if (!hit) return an::fail(std::move(hit.error()));
    return std::optional(std::move(*hit));
  }
  return std::nullopt;
}

// An estimate in bytes built from capacities where the containers offer them, as spare room is
// held in memory too. Sums and products stop at UINT64_MAX instead of wrapping, so a huge index
// can never look small to the cache.
std::uint64_t loaded_index_size(const LoadedCollectionIndex& index) {
  std::uint64_t total = 0;
  auto add = [&total](std::uint64_t n) {
    if (__builtin_add_overflow(total, n, &total)) total = UINT64_MAX;
  };
  auto times = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
  };
  add(index.lease.index_path().size());
  add(times(64, index.lease.shard_keys().capacity()));
  add(times(73, index.lease.shard_keys().size()));
  add(index.collection_id.capacity());
  add(times(88, index.documents.capacity()));
  add(index.vectors.capacity());
  for (const auto& d : index.documents) {
    add(d.document_id.capacity());
    add(d.revision.capacity());
    add(d.shard_sha256.capacity());
  }
  return total;
}

}  // namespace avno::desktop::notes
