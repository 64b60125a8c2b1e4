#pragma once
// One row of a knowledge pack's metadata: the passage text, its article title and, under a
// heading, its section. Read only, from one line of a decompressed metadata block.

#include <optional>
#include <string>
#include <string_view>

#include "libs/json/schema.h"

namespace avno::records {

struct MetadataRow {
  std::string title;
  std::string text;
  std::optional<std::string> section;  // missing or null: none
};

// The row that `line` holds: one JSON object (or array [title, text, section?]) with nothing but
// white space after it. Unknown keys are skipped; a repeated key is refused.
json::Result<MetadataRow> parse_metadata_row(std::string_view line);

const json::RecordSchema& json_schema(json::Tag<MetadataRow>);

}  // namespace avno::records
