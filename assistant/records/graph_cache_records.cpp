/*
 * Describes the cache manifest and its two nested records to the JSON library, then reads a
 * manifest through those schemas.
 */
#include "assistant/records/graph_cache_records.h"

namespace avno::records {

using json::field;

const json::RecordSchema& json_schema(json::Tag<SourceStamp>) {
  // `modified_ns` is 128 bits wide and names its codec explicitly, unlike the other fields here.
  static const json::RecordSchema schema{
      .name = "SourceStamp",
      .fields = {field<&SourceStamp::bytes>("bytes"), field<&SourceStamp::modified_ns, json::U128Codec>("modified_ns")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<Artifact>) {
  static const json::RecordSchema schema{
      .name = "Artifact", .fields = {field<&Artifact::bytes>("bytes"), field<&Artifact::sha256>("sha256")}};
  return schema;
}

const json::RecordSchema& json_schema(json::Tag<GraphCacheManifest>) {
  using M = GraphCacheManifest;
  // The order of the fields fixes both the written key order and the positions in the array form,
  // so moving one changes how existing array manifests are read.
  static const json::RecordSchema schema{
      .name = "Manifest",
      .fields = {field<&M::schema>("schema"), field<&M::recipe>("recipe"), field<&M::source_stamps>("source_stamps"),
                 field<&M::source_sha256>("source_sha256"), field<&M::artifacts>("artifacts")}};
  return schema;
}

json::Result<GraphCacheManifest> parse_graph_cache_manifest(std::string_view bytes) {
  return json::from_text<GraphCacheManifest>(bytes);
}

}  // namespace avno::records
