/*
 * Holds the key tables for a notes index, plus a chunk comparison and a writer for the documents
 * map. The tables nest: a manifest contains the contract and a map of document entries, and a
 * shard contains a list of chunks. Each level follows the flags of its own table.
 */
#include "assistant/records/notes_index_records.h"

namespace avno::assistant {

using json::defaulted;
using json::field;

const json::RecordSchema& json_schema(json::Tag<NotesIndexContract>) {
  using C = NotesIndexContract;
  static const json::RecordSchema schema{
      .name = "NotesIndexContract",
      .fields = {field<&C::version>("version"), field<&C::embedding_model>("embedding_model"),
                 field<&C::source_dimension>("source_dimension"), field<&C::matryoshka>("matryoshka"),
                 field<&C::document_prompt>("document_prompt"), field<&C::query_prompt>("query_prompt"),
                 field<&C::retrieval_dimension>("retrieval_dimension"), field<&C::quantization>("quantization"),
                 field<&C::quantization_scale>("quantization_scale")}};
  return schema;
}

// The two digests come last, so an array may stop after `chunk_count`. They have no `omit_empty`,
// so an empty digest is still written as a key.
const json::RecordSchema& json_schema(json::Tag<NotesManifestDocument>) {
  using D = NotesManifestDocument;
  static const json::RecordSchema schema{
      .name = "NotesManifestDocument",
      .fields = {field<&D::revision>("revision"), field<&D::source_size>("source_size"),
                 field<&D::source_modified_at_ms>("source_modified_at_ms"), field<&D::chunk_count>("chunk_count"),
                 field<&D::shard_sha256>("shard_sha256", defaulted),
                 field<&D::vectors_sha256>("vectors_sha256", defaulted)}};
  return schema;
}

// `closed` covers only this level. A key added here makes new files unreadable for a program with
// the old table, and unless it is `defaulted` or optional, old files are refused by the new one.
const json::RecordSchema& json_schema(json::Tag<NotesManifest>) {
  using M = NotesManifest;
  static const json::RecordSchema schema{
      .name = "NotesManifest",
      .fields = {field<&M::schema_version>("schema_version"), field<&M::collection_id>("collection_id"),
                 field<&M::initial_inventory_complete>("initial_inventory_complete"),
                 field<&M::index_contract>("index_contract"), field<&M::documents>("documents")},
      .closed = true};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<NotesShardChunk>) {
  static const json::RecordSchema schema{
      .name = "NotesShardChunk",
      .fields = {field<&NotesShardChunk::section>("section"), field<&NotesShardChunk::text>("text")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<NotesShard>) {
  using S = NotesShard;
  static const json::RecordSchema schema{
      .name = "NotesShard",
      .fields = {field<&S::collection_id>("collection_id"), field<&S::document_id>("document_id"),
                 field<&S::revision>("revision"), field<&S::title>("title"), field<&S::chunks>("chunks")}};
  return schema;
}

// Returns true for a difference, not for equality, and stops at the first one. Only positions
// present in both lists are compared: lists of 2 and 3 chunks with the same first two give false,
// so sizes have to be compared separately. A missing section differs from an empty one.
bool compare_optional_text_lists(const std::vector<NotesShardChunk>& a, const std::vector<NotesShardChunk>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].section != b[i].section || a[i].text != b[i].text) return true;
  }
  return false;
}

// The map is sorted by key, so equal maps give the same text whatever the order of insertion.
std::string write_notes_manifest_documents_json(const std::map<std::string, NotesManifestDocument>& documents) {
  return json::to_text(documents, json::Layout::pretty);
}

}  // namespace avno::assistant
