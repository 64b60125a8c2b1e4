#pragma once
// "manifest.json" of an installed knowledge-pack revision: how the pack was built. Read only,
// from JSON text (open: unknown keys skipped; every member required). The loader checks the
// values after reading.

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/json/schema.h"

namespace avno::records {

struct Manifest {
  std::string dataset;
  std::uint32_t max_chars = 0;
  std::string model;
  std::uint32_t source_dim = 0;
  bool matryoshka = false;
  std::string doc_prompt;
  std::string query_prompt;
  std::uint32_t dim = 0;
  std::uint64_t count = 0;
  std::string quant;
  std::uint32_t scale = 0;
  std::string meta_codec;
  std::uint64_t meta_rows_per_block = 0;
  std::string url_template;
};

// The manifest in `text`; only whitespace may follow it. Errors carry " at line L column C".
json::Result<Manifest> parse_manifest(std::string_view text);

const json::RecordSchema& json_schema(json::Tag<Manifest>);

}  // namespace avno::records
