/*
 * Maps `Manifest` to its JSON keys in a single static table and reads manifest text through it.
 * `parse_manifest` adds no checks of its own, so a result means that the members were present with
 * the right types, not that their values make sense.
 */
#include "assistant/records/knowledge_manifest_records.h"

namespace avno::records {

using json::field;

const json::RecordSchema& json_schema(json::Tag<Manifest>) {
  using M = Manifest;
  // The order of entries is also the order of the array form, from `dataset` at index 0 to
  // `url_template` at index 13.
  static const json::RecordSchema schema{
      .name = "Manifest",
      .fields = {field<&M::dataset>("dataset"), field<&M::max_chars>("max_chars"), field<&M::model>("model"),
                 field<&M::source_dim>("source_dim"), field<&M::matryoshka>("matryoshka"),
                 field<&M::doc_prompt>("doc_prompt"), field<&M::query_prompt>("query_prompt"),
                 field<&M::dim>("dim"), field<&M::count>("count"), field<&M::quant>("quant"),
                 field<&M::scale>("scale"), field<&M::meta_codec>("meta_codec"),
                 field<&M::meta_rows_per_block>("meta_rows_per_block"), field<&M::url_template>("url_template")}};
  return schema;
}

json::Result<Manifest> parse_manifest(std::string_view text) { return json::from_text<Manifest>(text); }

}  // namespace avno::records
