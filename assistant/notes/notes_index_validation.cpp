/*
 * Checks a notes manifest and the shards it names, and hands back the first failure. Manifest
 * checking works on a parsed value: validate_notes_manifest passes each entry to
 * validate_manifest_entry and adds up the totals. Shard checking reads the disk:
 * read_shard_metadata and read_shard_vectors test folder, file kind, size and SHA-256 digest
 * against the caller's expectations, and the JSON is parsed once its digest matches.
 * validate_notes_shard chains the two, so the vectors are measured against the chunk count of a
 * shard that has passed check_shard_content. No state is kept between calls.
 */
#include "assistant/notes/notes_index_validation.h"

#include "assistant/notes/notes_fs.h"
#include "assistant/notes/notes_ids.h"
#include "assistant/notes/notes_index_format.h"
#include "libs/core/utf8.h"

namespace avno::assistant::notes {
namespace {

constexpr std::string_view kDigestDetail = "revision must be a lowercase SHA-256 digest";

// Tests the form of a digest, not whether it matches any bytes; the read functions compare it with
// sha256_hex later.
NotesResult<void> check_digest(std::string_view digest) {
  if (!validate_revision(digest)) return fail(NotesIndexError::invalid_index(std::string(kDigestDetail)));
  return {};
}

// The status is taken without following links, so the path itself must name a directory.
NotesResult<void> require_real_folder(const std::filesystem::path& folder) {
  auto st = fs::status_no_follow(folder);
  if (!st) return fail(NotesIndexError::io(st.error()));
  if (!fs::is_real_dir(*st)) return fail(NotesIndexError::invalid_index("shard path must be a directory"));
  return {};
}

// The file's bytes when it is a regular file within [min, max]; `kind_detail` and `size_detail`
// name the refusals.
NotesResult<std::string> read_index_file(const std::filesystem::path& path, std::size_t min, std::size_t max,
                                         std::string_view kind_detail, std::string_view size_detail) {
  auto st = fs::status_no_follow(path);
  if (!st) return fail(NotesIndexError::io(st.error()));
  if (!S_ISREG(st->st_mode)) return fail(NotesIndexError::invalid_index(std::string(kind_detail)));
  // The signed size is widened to unsigned before the range test, so a negative value would turn
  // huge and fail against max.
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (size < min || size > max) return fail(NotesIndexError::invalid_index(std::string(size_detail)));
  // The file can change between the status call and this read. The read therefore has its own cap,
  // and its byte count must equal the earlier size: 900 bytes seen but 850 read is refused.
  auto bytes = fs::read_regular_file(path, max);
  if (!bytes) return fail(NotesIndexError::io(bytes.error()));
  if (bytes->size() != size) return fail(NotesIndexError::invalid_index(std::string(size_detail)));
  return std::move(*bytes);
}

}  // namespace

// validate_notes_manifest compares this value as a whole, so changing any field here makes
// manifests written under the old value fail with incompatible_index. The retrieval dimension is
// taken from kVectorBytes because a vector row holds one signed byte per dimension: 512 bytes, 512
// dimensions.
NotesIndexContract current_index_contract() {
  return NotesIndexContract{
      .version = kNotesContractVersion,
      .embedding_model = "ggml-org/embeddinggemma-300M-GGUF:embeddinggemma-300M-Q8_0.gguf",
      .source_dimension = 768,
      .matryoshka = true,
      .document_prompt = "title: {title} | text: {text}",
      .query_prompt = "task: search result | query: {query}",
      .retrieval_dimension = static_cast<std::uint32_t>(kVectorBytes),
      .quantization = "int8",
      .quantization_scale = 127,
  };
}

// The result passes validate_notes_manifest for a UUID collection ID, but with require_ready it
// gives not_ready until documents are added and the initial inventory is marked complete.
NotesManifest new_notes_manifest(std::string collection_id) {
  return NotesManifest{kManifestSchemaVersion, std::move(collection_id), false, current_index_contract(), {}};
}

// The limit counts bytes, not characters: 700 two-byte characters just fit. Trimming serves the
// blank test alone, so text with leading or trailing space is still accepted.
bool is_valid_chunk_text(std::string_view text) {
  return text.size() <= 1400 && !core::trim_unicode_space(text).empty() && !has_unsupported_control(text);
}

NotesResult<void> validate_manifest_entry(std::string_view document_id, const NotesManifestDocument& entry) {
  if (auto r = validate_document_id(document_id); !r) return fail(index_field_error(std::move(r.error())));
  for (const auto* digest : {&entry.revision, &entry.shard_sha256, &entry.vectors_sha256}) {
    if (auto r = check_digest(*digest); !r) return r;
  }
  if (entry.source_size > kMaxNoteBytes) {
    return fail(NotesIndexError::invalid_index("manifest source size exceeds the supported limit"));
  }
  // A note can't have more chunks than source bytes, and the floor of 1 covers an empty source. A
  // source of 10 bytes allows 1 to 10 chunks; a source of 0 bytes allows exactly 1.
  if (entry.chunk_count < 1 || entry.chunk_count > std::max<std::uint64_t>(entry.source_size, 1)) {
    return fail(NotesIndexError::invalid_index("manifest document chunk count is invalid"));
  }
  return {};
}

NotesResult<void> validate_notes_manifest(const NotesManifest& manifest, std::string_view collection_id,
                                          bool require_ready) {
  if (auto r = collection_id_is_uuid(collection_id); !r) return r;
  if (manifest.schema_version != kManifestSchemaVersion) return fail(NotesIndexError::incompatible_index());
  if (manifest.collection_id != collection_id) {
    return fail(NotesIndexError::invalid_index("manifest collection ID does not match its directory"));
  }
  if (manifest.index_contract != current_index_contract()) return fail(NotesIndexError::incompatible_index());
  // Readiness is decided before the entries are looked at, so an unfinished manifest gives
  // not_ready even when one of its entries is also invalid.
  if (require_ready && (manifest.documents.empty() || !manifest.initial_inventory_complete)) {
    return fail(NotesIndexError::not_ready());
  }
  std::uint64_t bytes = 0;
  std::uint64_t chunks = 0;
  for (const auto& [id, entry] : manifest.documents) {
    if (auto r = validate_manifest_entry(id, entry); !r) return r;
    // The sums are guarded while they grow, since a wrapped total could look small enough to pass
    // the limits after the loop.
    if (__builtin_add_overflow(bytes, entry.source_size, &bytes)) return fail(collection_source_overflow_error());
    if (__builtin_add_overflow(chunks, std::uint64_t{entry.chunk_count}, &chunks)) {
      return fail(collection_chunk_count_overflow_error());
    }
  }
  // Both limits are inclusive. 64 notes of the largest size, 2097152 bytes, add up to exactly
  // 134217728 and pass; one more source byte is refused.
  if (bytes > kMaxCollectionBytes || chunks > kMaxCollectionChunks) {
    return fail(NotesIndexError::invalid_index("collection exceeds the supported aggregate index size"));
  }
  return {};
}

// Works on the parsed shard alone, without disk access. Identity is compared first, so the later
// checks on the document ID and revision cover the expected values too, being equal by then.
NotesResult<void> check_shard_content(const NotesShard& shard, const ShardExpectations& expect) {
  if (auto r = collection_id_is_uuid(expect.collection_id); !r) return fail(index_field_error(std::move(r.error())));
  if (shard.collection_id != expect.collection_id || shard.document_id != expect.document_id ||
      shard.revision != expect.revision) {
    return fail(NotesIndexError::invalid_index("shard identity does not match its manifest"));
  }
  if (auto r = validate_document_id(shard.document_id); !r) return fail(index_field_error(std::move(r.error())));
  if (auto r = check_digest(shard.revision); !r) return r;
  if (!is_valid_label_text(shard.title)) {
    return fail(NotesIndexError::invalid_index("shard title length is outside the supported range"));
  }
  // The empty test is separate because an expected count of 0 would otherwise match a shard
  // without chunks.
  if (shard.chunks.empty() || shard.chunks.size() != expect.chunk_count) {
    return fail(NotesIndexError::invalid_index("shard chunk/vector shape is invalid"));
  }
  for (const auto& chunk : shard.chunks) {
    if (!is_valid_chunk_text(chunk.text)) {
      return fail(NotesIndexError::invalid_index("shard chunk text length is outside the supported range"));
    }
    if (chunk.section && !is_valid_label_text(*chunk.section)) {
      return fail(NotesIndexError::invalid_index("shard section length is outside the supported range"));
    }
  }
  // With a prepared document, the stored shard must also carry the same title and chunks. The
  // chunk counts are compared before the lists, and a true result from compare_optional_text_lists
  // counts as a mismatch.
  if (const auto* p = expect.prepared) {
    if (p->document_id != shard.document_id || p->revision != shard.revision || p->title != shard.title ||
        p->chunks.size() != shard.chunks.size() || compare_optional_text_lists(p->chunks, shard.chunks)) {
      return fail(NotesIndexError::invalid_index("existing shard does not match the prepared document"));
    }
  }
  return {};
}

NotesResult<NotesShard> read_shard_metadata(const std::filesystem::path& shard_folder, const ShardExpectations& expect) {
  if (auto r = check_digest(expect.shard_sha256); !r) return fail(std::move(r.error()));
  if (auto r = require_real_folder(shard_folder); !r) return fail(std::move(r.error()));
  auto bytes = read_index_file(shard_folder / kShardName, 1, kMaxIndexFileBytes, "shard metadata must be a regular file",
                               "shard metadata size is outside the supported range");
  if (!bytes) return fail(std::move(bytes.error()));
  // The digest covers the raw bytes and is compared before parsing, so even a change in white
  // space is refused here instead of reaching the JSON reader.
  if (sha256_hex(*bytes) != expect.shard_sha256) {
    return fail(NotesIndexError::invalid_index("shard metadata digest does not match its manifest"));
  }
  auto shard = json::from_text<NotesShard>(*bytes);
  if (!shard) return fail(NotesIndexError::json(shard.error()));
  if (auto r = check_shard_content(*shard, expect); !r) return fail(std::move(r.error()));
  return std::move(*shard);
}

NotesResult<std::string> read_shard_vectors(const std::filesystem::path& shard_folder, std::uint32_t chunk_count,
                                            std::string_view vectors_sha256) {
  if (auto r = check_digest(vectors_sha256); !r) return fail(std::move(r.error()));
  if (auto r = require_real_folder(shard_folder); !r) return fail(std::move(r.error()));
  const auto path = shard_folder / kVectorsName;
  auto st = fs::status_no_follow(path);
  if (!st) return fail(NotesIndexError::io(st.error()));
  if (!S_ISREG(st->st_mode)) return fail(NotesIndexError::invalid_index("shard vectors must be a regular file"));
  std::uint64_t expected = 0;
  // The count is widened to 64 bits before multiplying: 8388608 chunks need 4294967296 bytes,
  // which would wrap to 0 in 32 bits. The size must then match exactly, so 3 chunks need 1536
  // bytes.
  if (__builtin_mul_overflow(std::uint64_t{chunk_count}, std::uint64_t{kVectorBytes}, &expected)) {
    return fail(shard_vector_overflow_error());
  }
  constexpr std::string_view kLength = "shard vector byte length does not match its metadata";
  if (static_cast<std::uint64_t>(st->st_size) != expected) return fail(NotesIndexError::invalid_index(std::string(kLength)));
  auto bytes = fs::read_regular_file(path, expected);
  if (!bytes) {
    // The size was right a moment ago, so this error means the file grew before the read. It is
    // reported as a length mismatch, like the other size failures, and not as an I/O error.
    if (bytes.error() == std::errc::file_too_large) return fail(NotesIndexError::invalid_index(std::string(kLength)));
    return fail(NotesIndexError::io(bytes.error()));
  }
  if (bytes->size() != expected) return fail(NotesIndexError::invalid_index(std::string(kLength)));
  if (sha256_hex(*bytes) != vectors_sha256) {
    return fail(NotesIndexError::invalid_index("shard vector digest does not match its manifest"));
  }
  return std::move(*bytes);
}

NotesResult<void> validate_notes_shard(const std::filesystem::path& shard_folder, const ShardExpectations& expect) {
  auto shard = read_shard_metadata(shard_folder, expect);
  if (!shard) return fail(std::move(shard.error()));
  // Narrowing the chunk count loses nothing, because read_shard_metadata has already matched it to
  // the 32-bit expected count.
  auto vectors = read_shard_vectors(shard_folder, static_cast<std::uint32_t>(shard->chunks.size()), expect.vectors_sha256);
  if (!vectors) return fail(std::move(vectors.error()));
  return {};
}

}  // namespace avno::assistant::notes
