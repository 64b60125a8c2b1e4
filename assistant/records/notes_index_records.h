#pragma once
// The records of a notes collection's index: the manifest "manifest.json" with its embedding
// contract and one entry per indexed note, and the shard "shard.json" of one note revision.
//
// Reading rules that differ between them: the manifest refuses keys it does not know; the
// contract, the manifest entries, the shard and its chunks skip them. A repeated document key
// in "documents" keeps the later entry. Every record also reads from the array form.
// Writing: the manifest pretty (two spaces), the shard compact; the index code adds the final
// line feed of the manifest and the size limits.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/json/schema.h"

namespace avno::assistant {

struct NotesIndexContract {
  std::uint32_t version = 0;
  std::string embedding_model;
  std::uint32_t source_dimension = 0;
  bool matryoshka = false;
  std::string document_prompt;
  std::string query_prompt;
  std::uint32_t retrieval_dimension = 0;
  std::string quantization;
  std::uint32_t quantization_scale = 0;
  friend bool operator==(const NotesIndexContract&, const NotesIndexContract&) = default;
};

struct NotesManifestDocument {
  std::string revision;
  std::uint64_t source_size = 0;
  std::optional<std::int64_t> source_modified_at_ms;
  std::uint32_t chunk_count = 0;
  std::string shard_sha256;    // a missing key reads as empty
  std::string vectors_sha256;  // a missing key reads as empty
  friend bool operator==(const NotesManifestDocument&, const NotesManifestDocument&) = default;
};

struct NotesManifest {
  std::uint32_t schema_version = 0;
  std::string collection_id;
  bool initial_inventory_complete = false;
  NotesIndexContract index_contract;
  std::map<std::string, NotesManifestDocument> documents;  // byte order of the document ID
  friend bool operator==(const NotesManifest&, const NotesManifest&) = default;
};

struct NotesShardChunk {
  std::optional<std::string> section;  // absent: the chunk has no heading
  std::string text;
  friend bool operator==(const NotesShardChunk&, const NotesShardChunk&) = default;
};

struct NotesShard {
  std::string collection_id;
  std::string document_id;
  std::string revision;
  std::string title;
  std::vector<NotesShardChunk> chunks;
  friend bool operator==(const NotesShard&, const NotesShard&) = default;
};

// True when the two lists (of equal length) differ at some position, in section or text.
bool compare_optional_text_lists(const std::vector<NotesShardChunk>& a, const std::vector<NotesShardChunk>& b);

// The documents map alone, in the manifest's pretty layout (as a top-level value).
std::string write_notes_manifest_documents_json(const std::map<std::string, NotesManifestDocument>& documents);

const json::RecordSchema& json_schema(json::Tag<NotesIndexContract>);
const json::RecordSchema& json_schema(json::Tag<NotesManifestDocument>);
const json::RecordSchema& json_schema(json::Tag<NotesManifest>);
const json::RecordSchema& json_schema(json::Tag<NotesShardChunk>);
const json::RecordSchema& json_schema(json::Tag<NotesShard>);

}  // namespace avno::assistant
