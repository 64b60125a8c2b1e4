/*
 * Reads one metadata row through a table in which only `section`, the last member, is defaulted,
 * so arrays of two or three elements are both accepted.
 */
#include "assistant/records/metadata_row_records.h"

namespace avno::records {

using json::field;

const json::RecordSchema& json_schema(json::Tag<MetadataRow>) {
  static const json::RecordSchema schema{
      .name = "MetadataRow",
      .fields = {field<&MetadataRow::title>("title"), field<&MetadataRow::text>("text"),
                 field<&MetadataRow::section>("section", json::defaulted)}};
  return schema;
}

json::Result<MetadataRow> parse_metadata_row(std::string_view line) { return json::from_text<MetadataRow>(line); }

}  // namespace avno::records
